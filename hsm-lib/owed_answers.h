#pragma once

// What an exchange does about the answers a device still owes
// (owed_record.h), and what it tells the device's room of its sessions and
// its login.
//
// Before its request, the holder of the device gets past whatever is owed:
// it sends a request of its own that every device answers in order and
// whose answer no other request's carries (the token information, or the
// policy where a token information is owed itself), and drops everything
// that comes before that answer. So it never waits for an owed answer that
// went by unseen (hidraw drops a report that nobody is there to read), and
// never takes one for its own. What its opening held before the probe went
// out is dropped unseen, unless the opening itself sent what is owed (then
// nothing in it predates the debt): on a shared USB device it holds other
// programs' answers to their finished exchanges too, which the probe's own
// answer could not be told from. An owed answer that opened a session
// names a session that nobody knows: it is closed, where nothing else owed
// could have given that answer and no live program holds that session.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "deadline.h"
#include "log_target.h"
#include "owed_record.h"
#include "transport.h"

namespace calder {

// What getting past the owed answers found out.
struct TGotPast {
  std::vector<uint32_t> orphans;  // device sessions that late answers opened for nobody
  bool bOwnLoginMade = false;     // a C_Login of this opening, answered late, succeeded
};

// Whether anything is still owed (entries past their expiry no longer
// count). False also when the record cannot be read: `bKnown` says.
bool bOwesAnswers(COwedRecord& owed, bool& bKnown);

// Gets past what is owed, by the deadline. False when the deadline passed
// first (or the record failed): what is owed stays recorded, the probe with
// it.
bool bGetPastOwedAnswers(CTransport& transport, COwedRecord& owed, int timeoutMs, TDeadline deadline,
                         ILogTarget& log, TGotPast& found);

// Closes device sessions that late answers opened for a caller who had
// given up (TGotPast::orphans): nobody knows them, and they would keep the
// device's login. Each close is an exchange of its own; one that gets no
// answer stays owed, and the rest wait for the next holder.
void vCloseOrphanSessions(ILogTarget& log, CTransport& transport, COwedRecord& owed,
                          const std::vector<uint32_t>& orphans, int timeoutMs);

// The request about to go out is owed until its whole answer is read.
bool bOwe(COwedRecord& owed, uint32_t function, int timeoutMs, uint64_t owner);
// Its whole answer was read: nothing is owed any more.
bool bSettle(COwedRecord& owed);

// What the exchange keeps of a request before its answer overwrites it.
struct TRequestFacts {
  uint32_t function = 0;  // 0 when the request does not decode
  bool bHasSession = false;
  uint32_t session = 0;
};
TRequestFacts tFactsOf(const unsigned char* request, size_t length);

// The request FN_CLOSE_SESSION for a device session, encoded; its length.
size_t closeRequest(uint32_t session, unsigned char* buffer, size_t capacity);

// What an answered request tells the device's room: a session it opened
// is this process's, a session it closed is nobody's; a login it made is
// this process's, a logout ends whoever's it was.
void vRecordInRoom(CTransport& transport, const TRequestFacts& request, const unsigned char* answer,
                   size_t answerLength);

}  // namespace calder

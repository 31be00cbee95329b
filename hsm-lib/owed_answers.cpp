#include "owed_answers.h"

#include <pb_decode.h>
#include <pb_encode.h>

#include <algorithm>
#include <chrono>

#include "answer_fields.h"
#include "cryptoki.h"
#include "device_room.h"
#include "vexor.pb.h"

namespace calder {

namespace {

// Long enough for any answer in any framing (a TLS record is at most 4096
// bytes); a longer one does not decode and is dropped all the same.
constexpr size_t kDrainBuffer = 4096;
// An answer is looked for until twice the longer of its request's time-out
// and the longest a device takes (a key pair: 65 s): a device that answers
// later than that is taken for one that never will, so that a record that
// nobody can clear (a device that does not answer the probe) does not stop
// every exchange for good.
constexpr int64_t kLongestAnswerMs = 65000;

int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

TOwedAnswer tOwed(uint32_t function, int timeoutMs, bool bProbe, uint64_t owner) {
  const int64_t now = nowNs();
  const int64_t bound = std::max<int64_t>(timeoutMs, kLongestAnswerMs);
  return {function, bProbe, now, now + 2 * bound * 1000000, owner};
}

bool bExpired(const TOwedAnswer& entry, int64_t now) { return entry.expiryNs <= now; }

bool bDecodeAnswer(const unsigned char* bytes, size_t length, pbResponse& answer) {
  answer = pbResponse_init_zero;
  pb_istream_t input = pb_istream_from_buffer(bytes, length);
  return pb_decode(&input, pbResponse_fields, &answer);
}

bool bDecodeRequest(const unsigned char* bytes, size_t length, pbCommand& request) {
  request = pbCommand_init_zero;
  pb_istream_t input = pb_istream_from_buffer(bytes, length);
  return pb_decode(&input, pbCommand_fields, &request);
}

size_t encode(const pbCommand& command, unsigned char* buffer, size_t capacity) {
  pb_ostream_t output = pb_ostream_from_buffer(buffer, capacity);
  return pb_encode(&output, pbCommand_fields, &command) ? output.bytes_written : 0;
}

// The probe: the token information, which every device answers with its
// record; where that is owed itself, the policy (a record of its own kind).
// Where both are owed, an owed token information may be taken for the
// probe's: its own then comes in the next request's place, which takes it
// for another request's answer (answer_fields.h) and is owed again.
uint32_t u32ProbeFor(const std::vector<TOwedAnswer>& entries) {
  const bool bInfoOwed = std::any_of(entries.begin(), entries.end(), [](const TOwedAnswer& entry) {
    return entry.function == FN_GET_TOKEN_INFO;
  });
  const bool bConfigOwed = std::any_of(entries.begin(), entries.end(), [](const TOwedAnswer& entry) {
    return entry.function == FN_GET_TOKEN_CONFIG;
  });
  return bInfoOwed && !bConfigOwed ? FN_GET_TOKEN_CONFIG : FN_GET_TOKEN_INFO;
}

bool bAnswersProbe(uint32_t probe, const pbResponse& answer) {
  return probe == FN_GET_TOKEN_CONFIG ? answer.has_config : answer.has_tokenInfo;
}

// The requests whose answers carry a handle (field 2), and any request the
// module cannot name (a raw port's): an answer with a handle is one of
// theirs.
bool bMayAnswerWithHandle(uint32_t function) {
  switch (function) {
    case 0:
    case FN_OPEN_SESSION:
    case FN_GENERATE_KEY:
    case FN_GENERATE_KEY_PAIR:
    case FN_CREATE_OBJECT:
    case FN_COPY_OBJECT:
    case FN_UNWRAP_KEY:
    case FN_DERIVE_KEY:
    case FN_BACKUP_STORAGE:
      return true;
    default:
      return false;
  }
}

// What the owed answers may reveal. A handle answer can be taken for a
// session only where C_OpenSession is the one request owed that answers
// with a handle; a C_Login's result only where its answer is the only one
// owed that has nothing but a result.
struct TOwedShapes {
  bool bSessionKnowable = false;
  bool bLoginKnowable = false;
};

TOwedShapes tShapesOf(const std::vector<TOwedAnswer>& entries) {
  size_t handles = 0, sessions = 0, logins = 0, others = 0;
  for (const TOwedAnswer& entry : entries) {
    if (entry.bProbe) continue;
    if (bMayAnswerWithHandle(entry.function)) ++handles;
    if (entry.function == FN_OPEN_SESSION) ++sessions;
    if (entry.function == FN_LOGIN) ++logins;
    else ++others;
  }
  return {handles == 1 && sessions == 1, logins == 1 && others == 0};
}

// A dropped answer is the earliest owed one it can be (its fields fit that
// request's); everything owed before it went by unseen. Answers that fit
// nothing owed (garbage, a stray report) are only dropped.
void vDropAnswer(std::vector<TOwedAnswer>& entries, const TOwedShapes& shapes, uint64_t opening,
                 const unsigned char* bytes, size_t length, TGotPast& found) {
  pbResponse answer;
  if (!bDecodeAnswer(bytes, length, answer)) return;
  for (size_t i = 0; i < entries.size(); ++i) {
    const TOwedAnswer& entry = entries[i];
    if (entry.bProbe || entry.function == 0) continue;
    if (u32ForeignAnswerField(entry.function, bytes, length) != 0) continue;
    if (answer.has_handle && !bMayAnswerWithHandle(entry.function)) continue;
    if (entry.function == FN_OPEN_SESSION && shapes.bSessionKnowable && answer.rv == 0 && answer.has_handle)
      found.orphans.push_back(answer.handle);
    if (entry.function == FN_LOGIN && shapes.bLoginKnowable && entry.owner == opening && answer.rv == 0)
      found.bOwnLoginMade = true;
    entries.erase(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    return;
  }
}

// Clears the flag however the drain ends.
class CSkippingBrokenReplies {
 public:
  explicit CSkippingBrokenReplies(CTransport& transport) : m_transport(transport) {
    m_transport.setSkipsBrokenReplies(true);
  }
  ~CSkippingBrokenReplies() { m_transport.setSkipsBrokenReplies(false); }
  CSkippingBrokenReplies(const CSkippingBrokenReplies&) = delete;
  CSkippingBrokenReplies& operator=(const CSkippingBrokenReplies&) = delete;

 private:
  CTransport& m_transport;
};

}  // namespace

bool bOwesAnswers(COwedRecord& owed, bool& bKnown) {
  std::vector<TOwedAnswer> entries;
  bKnown = owed.bLoad(entries);
  const int64_t now = nowNs();
  return bKnown && std::any_of(entries.begin(), entries.end(),
                               [now](const TOwedAnswer& entry) { return !bExpired(entry, now); });
}

bool bGetPastOwedAnswers(CTransport& transport, COwedRecord& owed, int timeoutMs, TDeadline deadline,
                         ILogTarget& log, TGotPast& found) {
  std::vector<TOwedAnswer> entries;
  if (!owed.bLoad(entries)) return false;
  const int64_t now = nowNs();
  entries.erase(std::remove_if(entries.begin(), entries.end(),
                               [now](const TOwedAnswer& entry) { return bExpired(entry, now); }),
                entries.end());
  if (entries.empty()) return owed.bStore(entries);
  log.log(LOG_INFO, "the device owes %zu answers; getting past them", entries.size());

  const uint64_t opening = transport.openingId();
  // Only the opening that sent the first of them holds nothing older than
  // it; any other opening's input may hold other programs' answers to
  // exchanges that were over before it.
  const bool bOwnInput = opening != 0 && entries.front().owner == opening;
  CSkippingBrokenReplies skipping(transport);
  if (!bOwnInput && transport.DiscardUnsolicited())
    log.log(LOG_INFO, std::string("what the device sent before the probe was dropped unseen"));
  const TOwedShapes shapes = tShapesOf(entries);

  const uint32_t probeFunction = u32ProbeFor(entries);
  pbCommand probe = pbCommand_init_zero;
  probe.function = probeFunction;
  unsigned char request[16];
  const size_t requestLength = encode(probe, request, sizeof request);
  entries.push_back(tOwed(probeFunction, timeoutMs, true, opening));
  if (requestLength == 0 || !owed.bStore(entries)) return false;
  if (transport.Write(reinterpret_cast<const char*>(request), requestLength) != requestLength) return false;

  std::vector<unsigned char> buffer(kDrainBuffer);
  size_t dropped = 0;
  for (;;) {
    const size_t received = transport.Read(reinterpret_cast<char*>(buffer.data()), buffer.size());
    if (received == 0 || bPassed(deadline)) {
      log.log(LOG_ERROR, "the device did not answer past what it owes in time (%zu answers dropped)", dropped);
      owed.bStore(entries);
      return false;
    }
    pbResponse answer;
    if (!transport.HasPending() && bDecodeAnswer(buffer.data(), received, answer) &&
        bAnswersProbe(probeFunction, answer)) {
      if (dropped > 0) log.log(LOG_INFO, "%zu owed answers dropped", dropped);
      return owed.bStore({});
    }
    ++dropped;
    vDropAnswer(entries, shapes, opening, buffer.data(), received, found);
  }
}

void vCloseOrphanSessions(ILogTarget& log, CTransport& transport, COwedRecord& owed,
                          const std::vector<uint32_t>& orphans, int timeoutMs) {
  for (uint32_t session : orphans) {
    // A session that a live program holds is that program's, whatever
    // answer named it.
    CDeviceRoom* room = transport.room();
    if (room != nullptr && room->bHeldByLiveProcess(session)) {
      log.log(LOG_WARN, "device session %u, named by a late answer, is a live program's: left open", session);
      continue;
    }
    unsigned char request[32];
    unsigned char answer[256];
    const size_t length = closeRequest(session, request, sizeof request);
    if (length == 0 || !bOwe(owed, FN_CLOSE_SESSION, timeoutMs, transport.openingId())) return;
    if (transport.Write(reinterpret_cast<const char*>(request), length) != length) return;
    const size_t received = transport.Read(reinterpret_cast<char*>(answer), sizeof answer);
    if (received == 0 || transport.HasPending()) return;
    bSettle(owed);
    log.log(LOG_INFO, "device session %u, opened by an answer that came too late, was closed", session);
  }
}

bool bOwe(COwedRecord& owed, uint32_t function, int timeoutMs, uint64_t owner) {
  // The holder got past everything before: this request is all that is owed.
  return owed.bStore({tOwed(function, timeoutMs, false, owner)});
}

bool bSettle(COwedRecord& owed) { return owed.bStore({}); }

TRequestFacts tFactsOf(const unsigned char* request, size_t length) {
  TRequestFacts facts;
  pbCommand command;
  if (!bDecodeRequest(request, length, command)) return facts;
  facts.function = command.function;
  facts.bHasSession = command.has_session;
  facts.session = command.session;
  return facts;
}

size_t closeRequest(uint32_t session, unsigned char* buffer, size_t capacity) {
  pbCommand close = pbCommand_init_zero;
  close.function = FN_CLOSE_SESSION;
  close.has_session = true;
  close.session = session;
  return encode(close, buffer, capacity);
}

void vRecordInRoom(CTransport& transport, const TRequestFacts& request, const unsigned char* answer,
                   size_t answerLength) {
  switch (request.function) {
    case FN_OPEN_SESSION:
    case FN_CLOSE_SESSION:
    case FN_LOGIN:
    case FN_LOGOUT:
      break;
    default:
      return;
  }
  CDeviceRoom* room = transport.room();
  if (room == nullptr) return;
  pbResponse result;
  const bool bDecoded = bDecodeAnswer(answer, answerLength, result);
  switch (request.function) {
    case FN_CLOSE_SESSION:
      if (request.bHasSession) room->vForgetSession(request.session);
      break;
    case FN_OPEN_SESSION:
      if (bDecoded && result.rv == 0 && result.has_handle) room->vNoteSession(result.handle);
      break;
    case FN_LOGIN:
      if (bDecoded && result.rv == 0) room->vNoteLoginMaker();
      break;
    case FN_LOGOUT:
      if (bDecoded && (result.rv == CKR_OK || result.rv == CKR_USER_NOT_LOGGED_IN)) room->vForgetLoginMaker();
      break;
  }
}

}  // namespace calder

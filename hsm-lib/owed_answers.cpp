#include "owed_answers.h"

#include <pb_decode.h>
#include <pb_encode.h>

#include <algorithm>
#include <chrono>

#include "answer_fields.h"
#include "device_room.h"
#include "vexor.pb.h"

namespace calder {

namespace {

// Long enough for any answer in any framing (a TLS record is at most 4096
// bytes); a longer one does not decode and is dropped all the same.
constexpr size_t kDrainBuffer = 4096;

int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// An answer is still looked for until twice its request's time-out has
// passed: a device that answers later than that is taken for one that
// never will, so that a record nobody can clear (a device that does not
// answer the probe) does not stop every exchange for good.
TOwedAnswer tOwed(uint32_t function, int timeoutMs, bool bProbe) {
  const int64_t now = nowNs();
  return {function, bProbe, now, now + 2 * static_cast<int64_t>(timeoutMs) * 1000000};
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

size_t probeRequest(uint32_t function, unsigned char* buffer, size_t capacity) {
  pbCommand probe = pbCommand_init_zero;
  probe.function = function;
  pb_ostream_t output = pb_ostream_from_buffer(buffer, capacity);
  return pb_encode(&output, pbCommand_fields, &probe) ? output.bytes_written : 0;
}

// A dropped answer is the earliest owed one it can be (its fields fit that
// request's); everything owed before it went by unseen. A session it opened
// is an orphan. Answers that fit nothing owed (garbage, a stray report) are
// only dropped.
void vDropAnswer(std::vector<TOwedAnswer>& entries, const unsigned char* bytes, size_t length,
                 std::vector<uint32_t>& orphans) {
  pbResponse answer;
  if (!bDecodeAnswer(bytes, length, answer)) return;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].bProbe || entries[i].function == 0) continue;
    if (u32ForeignAnswerField(entries[i].function, bytes, length) != 0) continue;
    if (entries[i].function == FN_OPEN_SESSION && answer.rv == 0 && answer.has_handle)
      orphans.push_back(answer.handle);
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
                         ILogTarget& log, std::vector<uint32_t>& orphans) {
  std::vector<TOwedAnswer> entries;
  if (!owed.bLoad(entries)) return false;
  const int64_t now = nowNs();
  entries.erase(std::remove_if(entries.begin(), entries.end(),
                               [now](const TOwedAnswer& entry) { return bExpired(entry, now); }),
                entries.end());
  if (entries.empty()) return owed.bStore(entries);
  log.log(LOG_INFO, "the device owes %zu answers; getting past them", entries.size());

  const uint32_t probeFunction = u32ProbeFor(entries);
  unsigned char probe[16];
  const size_t probeLength = probeRequest(probeFunction, probe, sizeof probe);
  entries.push_back(tOwed(probeFunction, timeoutMs, true));
  if (probeLength == 0 || !owed.bStore(entries)) return false;

  CSkippingBrokenReplies skipping(transport);
  if (transport.Write(reinterpret_cast<const char*>(probe), probeLength) != probeLength) return false;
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
    vDropAnswer(entries, buffer.data(), received, orphans);
  }
}

void vCloseOrphanSessions(ILogTarget& log, CTransport& transport, COwedRecord& owed,
                          const std::vector<uint32_t>& orphans, int timeoutMs) {
  for (uint32_t session : orphans) {
    unsigned char request[32];
    unsigned char answer[256];
    const size_t length = closeRequest(session, request, sizeof request);
    if (length == 0 || !bOwe(owed, FN_CLOSE_SESSION, timeoutMs)) return;
    if (transport.Write(reinterpret_cast<const char*>(request), length) != length) return;
    const size_t received = transport.Read(reinterpret_cast<char*>(answer), sizeof answer);
    if (received == 0 || transport.HasPending()) return;
    bSettle(owed);
    log.log(LOG_INFO, "device session %u, opened by an answer that came too late, was closed", session);
  }
}

bool bOwe(COwedRecord& owed, uint32_t function, int timeoutMs) {
  // The holder got past everything before: this request is all that is owed.
  return owed.bStore({tOwed(function, timeoutMs, false)});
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
  pb_ostream_t output = pb_ostream_from_buffer(buffer, capacity);
  return pb_encode(&output, pbCommand_fields, &close) ? output.bytes_written : 0;
}

void vRecordSessions(CTransport& transport, const TRequestFacts& request, const unsigned char* answer,
                     size_t answerLength) {
  if (request.function != FN_OPEN_SESSION && request.function != FN_CLOSE_SESSION) return;
  CDeviceRoom* room = transport.room();
  if (room == nullptr) return;
  if (request.function == FN_CLOSE_SESSION) {
    if (request.bHasSession) room->vForgetSession(request.session);
    return;
  }
  pbResponse opened;
  if (bDecodeAnswer(answer, answerLength, opened) && opened.rv == 0 && opened.has_handle)
    room->vNoteSession(opened.handle);
}

}  // namespace calder

// A device or daemon that misbehaves on purpose: it answers twice, restarts
// an answer, drips it, sends frames of other channels, drips its handshake or
// lets connections wait. Whatever it does, a call ends by its exchange
// deadline (plus a margin for a loaded machine; the exact figures belong in
// a benchmark), no call returns another request's answer, and the call after
// it works.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "hostile_rig.h"
#include "test_framing.h"
#include "vexor.pb.h"

using hostile::HostileRig;
using hostile::kMarginMs;
using hostile::kTimeoutMs;
using testing_support::Framing;

namespace {

constexpr CK_RV kNotApplicable = ~CK_RV{0};

// What the hostile call answers in each framing: CKR_OK with its own value,
// or a failure; and where it answers, the module log line that tells what
// was dropped.
struct ReplyCase {
  const char* name;
  devsim::Fault fault;
  int paceMs;
  CK_RV hidReport, u2fHid, tls;
  const char* notApplicable;  // why, where a framing has no such thing
  const char* hidLog = nullptr;
  const char* u2fLog = nullptr;
  const char* tlsLog = nullptr;
};

// The one of the three that belongs to the framing.
template <typename T>
T inFraming(Framing framing, T hidReport, T u2fHid, T tls) {
  switch (framing) {
    case Framing::HidReport:
      return hidReport;
    case Framing::U2fHid:
      return u2fHid;
    case Framing::Tls:
      return tls;
  }
  return hidReport;
}

void PrintTo(const ReplyCase& c, std::ostream* out) { *out << c.name; }

const ReplyCase kReplyCases[] = {
    // USB: the copy waits in the pipe and is dropped before the next request.
    // TLS: the copy is a second record behind the answer, dropped with the
    // connection.
    {"AnswerTwice", devsim::Fault::AnswerTwice, 0, CKR_OK, CKR_OK, CKR_OK, "",
     "reports from the device before the request were dropped",
     "reports from the device before the request were dropped", "more input after the answer was dropped"},
    // HID reports: the new first report starts the answer afresh; U2FHID: so
    // does an initialisation frame inside a message. TLS: the first part is
    // a record of its own that is no whole answer; the whole one follows it.
    {"RestartReply", devsim::Fault::RestartReply, 0, CKR_OK, CKR_OK, CKR_OK, "",
     "HID reply restarted before it was complete", "U2FHID message restarted before it was complete",
     "begun again; the unfinished one was dropped"},
    // Each report, frame or 16 bytes of the record comes well within the
    // read time-out, the whole answer (17 reports or more) only after more
    // than a minute.
    {"DripReply", devsim::Fault::DripReply, kTimeoutMs / 3, CKR_FUNCTION_FAILED, CKR_FUNCTION_FAILED,
     CKR_FUNCTION_FAILED, ""},
    // U2FHID: frames of another channel, skipped until the deadline. HID
    // reports: a report that is no reply report fails the call at once.
    {"OtherChannel", devsim::Fault::OtherChannel, 100, CKR_FUNCTION_FAILED, CKR_FUNCTION_FAILED, kNotApplicable,
     "a TLS connection carries no channels"},
};

class HostileReply : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(HostileReply, EndsByTheDeadlineWithItsOwnAnswerAndTheNextCallsWork) {
  const ReplyCase& c = GetParam();
  const Framing framing = testing_support::testFraming();
  const CK_RV expected = inFraming(framing, c.hidReport, c.u2fHid, c.tls);
  if (expected == kNotApplicable) GTEST_SKIP() << c.notApplicable;

  HostileRig rig;
  ASSERT_EQ(rig.initialize(), CKR_OK);
  rig.openSessionWithObjects();
  hostile::Outcome before = rig.readFirst();
  ASSERT_EQ(before.rv, CKR_OK);
  ASSERT_EQ(before.value, rig.firstValue());

  rig.sim().injectFault(rig.name(), c.fault, 1, c.paceMs);
  hostile::Outcome hostileCall = rig.readFirst();
  EXPECT_EQ(hostileCall.rv, expected) << rig.moduleLog();
  if (hostileCall.rv == CKR_OK) {
    EXPECT_EQ(hostileCall.value, rig.firstValue());
  }
  EXPECT_LE(hostileCall.elapsed.count(), kTimeoutMs + kMarginMs);

  // Never the first object's value (or anything else) for the second one.
  hostile::Outcome next = rig.readSecond();
  // What was dropped is dropped by now, before the next request at the latest.
  if (const char* line = inFraming(framing, c.hidLog, c.u2fLog, c.tlsLog)) {
    EXPECT_NE(rig.moduleLog().find(line), std::string::npos) << rig.moduleLog();
  }
  EXPECT_EQ(next.rv, CKR_OK) << rig.moduleLog();
  EXPECT_EQ(next.value, rig.secondValue());
  hostile::Outcome after = rig.readFirst();
  EXPECT_EQ(after.rv, CKR_OK);
  EXPECT_EQ(after.value, rig.firstValue());
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileReply, ::testing::ValuesIn(kReplyCases),
                         [](const ::testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

// A device or daemon that sends an answer twice, the copy a while after the
// answer and on its own: a quick host has sent its next request by then and
// reads the copy in that request's place. Answers carry nothing that names
// their request, so the copy shows only where it does not fit the call that
// reads it (here: it lacks the attributes asked for, or carries bytes that
// a search's start never gets). That call fails and the connection is
// reset, so that the call's own answer, still on its way, is never read as
// the next call's: one stray answer costs one call. The device takes a
// while over the calls after the copy, as a busy one does, so that their
// answers always come after the host's next request has gone out.
struct StrayCase {
  const char* name;
  uint32_t landsOn;  // the function code of the call that reads the copy
  CK_RV (*call)(HostileRig& rig);
};

void PrintTo(const StrayCase& c, std::ostream* out) { *out << c.name; }

const StrayCase kStrayCases[] = {
    {"OnALabelRead", FN_GET_ATTRIBUTE_VALUE, [](HostileRig& rig) { return rig.readFirstLabel().rv; }},
    {"OnASearchStart", FN_FIND_OBJECTS_INIT,
     [](HostileRig& rig) { return C_FindObjectsInit(rig.session(), nullptr, 0); }},
};

class StrayReply : public ::testing::TestWithParam<StrayCase> {};

TEST_P(StrayReply, CostsTheCallThatReadsItAndNoLaterCallGetsAnothersAnswer) {
  constexpr int kCopyGapMs = 200;
  constexpr int kBusyMs = 200;
  const StrayCase& c = GetParam();
  HostileRig rig;
  ASSERT_EQ(rig.initialize(), CKR_OK);
  rig.openSessionWithObjects();
  rig.sim().delayFunction(rig.name(), c.landsOn, kBusyMs);
  rig.sim().delayFunction(rig.name(), FN_GET_ATTRIBUTE_VALUE, kBusyMs);
  rig.sim().injectFaultInto(rig.name(), FN_GENERATE_RANDOM, devsim::Fault::AnswerTwiceApart, 1, kCopyGapMs);

  CK_BYTE random[32];
  ASSERT_EQ(C_GenerateRandom(rig.session(), random, sizeof random), CKR_OK);
  const CK_RV landed = c.call(rig);
  // Unless the host was slower than the gap, and dropped the copy as input
  // that came between exchanges, the call read the copy.
  if (rig.moduleLog().find("unexpected bytes from the device before the request were dropped") == std::string::npos) {
    EXPECT_NE(landed, CKR_OK) << rig.moduleLog();
  }

  for (int i = 0; i < 6; ++i) {
    const bool second = i % 2 == 0;
    const hostile::Outcome label = second ? rig.readSecondLabel() : rig.readFirstLabel();
    const hostile::Bytes expected = second ? HostileRig::secondLabel() : HostileRig::firstLabel();
    EXPECT_EQ(label.rv, CKR_OK) << "read " << i << "\n" << rig.moduleLog();
    EXPECT_EQ(std::string(label.value.begin(), label.value.end()), std::string(expected.begin(), expected.end()))
        << "read " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, StrayReply, ::testing::ValuesIn(kStrayCases),
                         [](const ::testing::TestParamInfo<StrayCase>& info) { return std::string(info.param.name); });

// The clock setting of C_Initialize is the module's first exchange with the
// device: it opens the connection, and must not hang there. It fails, which
// C_Initialize passes over; the calls after it open afresh and work.
void expectFirstExchangeEndsByTheDeadline(HostileRig& rig) {
  CK_RV rv = CKR_GENERAL_ERROR;
  const auto elapsed = hostile::timed([&] { rv = rig.initialize(); });
  EXPECT_EQ(rv, CKR_OK);
  EXPECT_LE(elapsed.count(), kTimeoutMs + kMarginMs);
}

void expectTheCallsAfterItWork(HostileRig& rig) {
  rig.openSessionWithObjects();
  hostile::Outcome read = rig.readFirst();
  EXPECT_EQ(read.rv, CKR_OK);
  EXPECT_EQ(read.value, rig.firstValue());
}

// Each 16 bytes of the daemon's handshake come well within the read
// time-out, the whole of it (some 2 KB) only after minutes.
TEST(HostileConnection, DrippedHandshakeEndsByTheDeadline) {
  VEXOR_SKIP_UNLESS_FRAMING(Framing::Tls, "a TLS handshake (U2FHID's channel probe has a test of its own)");
  HostileRig rig;
  rig.sim().dripNextHandshake(rig.name(), 1000);
  expectFirstExchangeEndsByTheDeadline(rig);
  EXPECT_NE(rig.moduleLog().find("ssl handshake returned -0x6800"), std::string::npos) << rig.moduleLog();
  expectTheCallsAfterItWork(rig);
}

// USB's handshake is the U2FHID channel probe: stray answers to it must not
// hold the open past its 250 ms, nor the exchange past its deadline.
TEST(HostileConnection, DrippedChannelProbeEndsByTheDeadline) {
  VEXOR_SKIP_UNLESS_FRAMING(Framing::U2fHid, "only a U2FHID device answers the channel probe");
  HostileRig rig;
  rig.sim().dripNextHandshake(rig.name(), 50);
  expectFirstExchangeEndsByTheDeadline(rig);
  expectTheCallsAfterItWork(rig);
}

// A daemon whose listening queue is full: the connection's SYN goes
// unanswered. The connect ends by the deadline.
TEST(HostileConnection, HeldConnectionEndsByTheDeadline) {
  VEXOR_SKIP_UNLESS_FRAMING(Framing::Tls, "USB devices are opened, not connected to");
  HostileRig rig;
  rig.sim().holdConnections(rig.name(), true);
  expectFirstExchangeEndsByTheDeadline(rig);
  EXPECT_NE(rig.moduleLog().find("connect returned -26624"), std::string::npos) << rig.moduleLog();
  rig.sim().holdConnections(rig.name(), false);
  expectTheCallsAfterItWork(rig);
}

// A call that needs no device does not wait behind another thread's
// exchange with a silent one.
TEST(SlowDevice, CallsThatNeedNoDeviceDoNotWaitForIt) {
  VEXOR_SKIP_UNLESS_FRAMING(Framing::HidReport, "the context is the same whatever the framing");
  HostileRig rig;
  ASSERT_EQ(rig.initialize(), CKR_OK);
  rig.openSessionWithObjects();
  rig.sim().clearLogs(rig.name());
  rig.sim().injectFault(rig.name(), devsim::Fault::NoAnswer);

  std::atomic<bool> readDone{false};
  std::thread reader([&] {
    rig.readFirst();  // holds the internal mutex until its deadline
    readDone = true;
  });
  // Until the request reached the device, the reader may not hold the mutex yet.
  while (rig.sim().requests(rig.name()).empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  CK_INFO info;
  EXPECT_EQ(C_GetInfo(&info), CKR_OK);
  EXPECT_FALSE(readDone.load()) << "C_GetInfo waited for the silent device";
  reader.join();
}

}  // namespace

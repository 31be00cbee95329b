// Late answers on a USB device in HID report framing, which hands every
// answer to every program that has the device open, and whose answers name
// no request. A program that gets past what the device owes before its own
// request may hold in its opening, besides the late answer, other programs'
// answers to exchanges that were over long before: none of them is taken
// for the answer to its probe, nor for the late session answer whose
// session it would close; and a late answer is looked for as long as a
// device may take, not only twice its sender's time-out.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "devices.h"
#include "exchange_timeout.h"
#include "logged_in.h"
#include "p11.h"
#include "peer.h"
#include "test_framing.h"
#include "two_programs.h"
#include "vexor.pb.h"

namespace {

using namespace device_testing;
using testing_support::Framing;

constexpr const char* kOnlyHidReports = "over U2FHID and TLS a program's answers reach that program alone";

// A peer's time-out where it is to give up on an answer.
constexpr int kPeerTimeoutMs = 3000;
// A late session answer that comes after its caller gave up and still
// within twice its time-out: an answer the next program must get past,
// however long a record of what is owed is kept.
constexpr int kSessionTimeoutMs = 2 * testing_support::kLateMarginMs;
constexpr int kLateSessionAnswerMs = kSessionTimeoutMs + testing_support::kLateMarginMs;

// This program gives up on its decryption just after a C_GetTokenInfo,
// whose answer waits in the idle opening of another program as well: the
// other program's next call gets past the late answer and draws random
// bytes. Taking the stale token information for its probe's answer, it
// would take this program's plaintext for its random bytes.
TEST(LateAnswer, AStaleTokenInformationInAnotherOpeningIsNotTakenForTheProbes) {
  VEXOR_SKIP_UNLESS_FRAMING(Framing::HidReport, kOnlyHidReports);
  LoggedIn self;
  Peer idle(peerFolder(self.rig, testing_support::kExchangeTimeoutMs));
  ASSERT_TRUE(idle.bLogIn(self.sim.userPin()));
  const TBlock mine = makeBlock(self.h(), 0x40);
  CK_MECHANISM ecb = {CKM_AES_ECB, nullptr, 0};
  ASSERT_EQ(C_DecryptInit(self.h(), &ecb, mine.key), CKR_OK);
  ASSERT_EQ(idle.ask("randhex 4").rfind("bytes 0x0 ", 0), 0u);  // its opening holds nothing older

  CK_TOKEN_INFO info;
  ASSERT_EQ(C_GetTokenInfo(0, &info), CKR_OK);
  self.sim.injectFaultInto(kSerial, FN_DECRYPT, devsim::Fault::LateAnswer, 1, testing_support::kLateAnswerMs);
  Bytes out(16);
  CK_ULONG length = out.size();
  EXPECT_EQ(C_Decrypt(self.h(), const_cast<uint8_t*>(mine.cipher.data()), mine.cipher.size(), out.data(), &length),
            CKR_FUNCTION_FAILED);

  const std::string drawn = idle.ask("randhex 16");
  EXPECT_EQ(drawn.rfind("bytes 0x0 ", 0), 0u) << drawn;
  EXPECT_NE(bytesAnswered(drawn), mine.plain) << "the other program got this program's plaintext as random bytes";
}

// The other program gives up on its decryption; the device answers later
// than twice that program's time-out. This program's decryption, sent
// after that, still gets past the late answer instead of taking it.
TEST(LateAnswer, OneLaterThanTwiceItsSendersTimeOutIsNotTakenByTheNextProgram) {
  VEXOR_SKIP_UNLESS_FRAMING(Framing::HidReport, kOnlyHidReports);
  LoggedIn self;
  Peer other(peerFolder(self.rig, kPeerTimeoutMs));
  ASSERT_TRUE(other.bLogIn(self.sim.userPin()));
  ASSERT_EQ(other.ask("aes"), "rv 0x0");
  const Bytes theirPlain(16, 0x5B);
  const Bytes theirCipher = bytesAnswered(other.ask("crypt enc " + hexOf(theirPlain)));
  ASSERT_EQ(theirCipher.size(), 16u);
  const TBlock mine = makeBlock(self.h(), 0xA0);
  CK_MECHANISM ecb = {CKM_AES_ECB, nullptr, 0};
  ASSERT_EQ(C_DecryptInit(self.h(), &ecb, mine.key), CKR_OK);

  constexpr int kTwiceTimeOutMs = 2 * kPeerTimeoutMs;
  self.sim.injectFaultInto(kSerial, FN_DECRYPT, devsim::Fault::LateAnswer, 1,
                           kTwiceTimeOutMs + testing_support::kLateMarginMs);
  const auto sent = std::chrono::steady_clock::now();
  EXPECT_EQ(other.ask("crypt dec " + hexOf(theirCipher)).rfind("bytes 0x6 ", 0), 0u);
  // Past twice its time-out, and before the answer comes.
  std::this_thread::sleep_until(sent + std::chrono::milliseconds(kTwiceTimeOutMs + 1000));

  Bytes out(16);
  CK_ULONG length = out.size();
  const CK_RV rv = C_Decrypt(self.h(), const_cast<uint8_t*>(mine.cipher.data()), mine.cipher.size(), out.data(), &length);
  out.resize(length);
  EXPECT_NE(out, theirPlain) << "this program read the other program's plaintext";
  EXPECT_EQ(rv, CKR_OK);
  EXPECT_EQ(out, mine.plain);
}

// A C_OpenSession answered after its caller gave up, while a live
// program's session answer (given before) waits in the idle opening of a
// third program: the third program, getting past the late answer, does not
// take the live program's session for the late one's and close it.
TEST(LateSessionAnswer, AnIdleProgramClosesNoLiveProgramsSessionForIt) {
  VEXOR_SKIP_UNLESS_FRAMING(Framing::HidReport, kOnlyHidReports);
  testing_support::FramedSimulator rig(Framing::HidReport);
  testing_support::Initialized init;  // this program: the device open, idle
  Peer live(peerFolder(rig, testing_support::kExchangeTimeoutMs, "live"));
  Peer late(peerFolder(rig, kSessionTimeoutMs, "late"));
  ASSERT_EQ(live.ask("init"), "rv 0x0");
  ASSERT_EQ(late.ask("init"), "rv 0x0");
  CK_TOKEN_INFO info;
  ASSERT_EQ(C_GetTokenInfo(0, &info), CKR_OK);  // this program's opening holds nothing older
  ASSERT_EQ(live.ask("open 0").rfind("session ", 0), 0u);
  ASSERT_EQ(live.ask("state"), "state 0x0 2");

  rig.sim().injectFaultInto(rig.name(), FN_OPEN_SESSION, devsim::Fault::LateAnswer, 1, kLateSessionAnswerMs);
  EXPECT_EQ(late.ask("open 0"), "rv 0x6");
  rig.sim().waitUntilIdle(rig.name());

  rig.sim().clearLogs(rig.name());
  ASSERT_EQ(C_GetTokenInfo(0, &info), CKR_OK);  // gets past the late answer
  EXPECT_EQ(live.ask("state"), "state 0x0 2") << "the live program's session was closed";
  EXPECT_EQ(live.ask("finalize"), "rv 0x0");
  EXPECT_EQ(late.ask("finalize"), "rv 0x0");
}

// A logged-in program's answers wait in the idle opening of another
// program; then the logged-in program's C_OpenSession is answered after it
// gave up. Getting past the late answer, the other program must not take
// an earlier answer for it and leave the late session unknown to all:
// once both programs have ended, no login is left.
TEST(LateSessionAnswer, AnEarlierAnswerInAnIdleOpeningLeavesNoLoginBehind) {
  VEXOR_SKIP_UNLESS_FRAMING(Framing::HidReport, kOnlyHidReports);
  testing_support::FramedSimulator rig(Framing::HidReport);
  {
    testing_support::Initialized init;  // this program: the device open, idle
    Peer late(peerFolder(rig, kSessionTimeoutMs, "late"));
    ASSERT_TRUE(late.bLogIn(rig.sim().userPin()));
    rig.sim().injectFaultInto(rig.name(), FN_OPEN_SESSION, devsim::Fault::LateAnswer, 1, kLateSessionAnswerMs);
    EXPECT_EQ(late.ask("open 0"), "rv 0x6");
    rig.sim().waitUntilIdle(rig.name());
    CK_TOKEN_INFO info;
    EXPECT_EQ(C_GetTokenInfo(0, &info), CKR_OK);  // gets past the late answer
    EXPECT_EQ(late.ask("finalize"), "rv 0x0");
  }
  EXPECT_EQ(stateOfANewSession(), static_cast<CK_STATE>(CKS_RW_PUBLIC_SESSION)) << "a login outlived its programs";
}

}  // namespace

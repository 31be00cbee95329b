// Answers that a device still owes when their program gave up on them (its
// time-out) or was killed while it waited. The device answers every
// request it took, in order; on USB in HID report framing to every program
// that has it open, and the answers name no request. Whoever exchanges
// next gets past what is owed first, so that nobody reads another's
// answer, nor its own late one; a session that a late answer opened is
// closed, so that it keeps no login. Over U2FHID the channel keeps the
// programs apart, over TLS the connection: the same tests run there too.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "devices.h"
#include "device_keys.h"
#include "exchange_timeout.h"
#include "logged_in.h"
#include "peer.h"
#include "test_framing.h"
#include "two_programs.h"
#include "vexor.pb.h"

namespace {

using namespace device_testing;
using Clock = std::chrono::steady_clock;

// The other program's time-out, when it is to give up on an answer, and
// how much later the answer comes: far enough that it has given up on it
// even on a loaded machine.
constexpr int kPeerTimeoutMs = 3000;
constexpr int kPeerLateAnswerMs = kPeerTimeoutMs + testing_support::kLateMarginMs;

enum class EGoesAway { GivesUp, IsKilled };

class AnotherProgram : public ::testing::TestWithParam<EGoesAway> {};

// The other program decrypts with its own key; the device answers late.
// This program, whose decryption was under way already, decrypts next: it
// gets its own plaintext, never the other's.
TEST_P(AnotherProgram, GoneFromItsLateAnswerLeavesItToNobody) {
  LoggedIn a;
  const bool bKilled = GetParam() == EGoesAway::IsKilled;
  Peer b(peerFolder(a.rig, bKilled ? testing_support::kExchangeTimeoutMs : kPeerTimeoutMs));
  ASSERT_TRUE(b.bLogIn(a.sim.userPin()));
  ASSERT_EQ(b.ask("aes"), "rv 0x0");
  const Bytes theirPlain(16, 0x5B);
  const Bytes theirCipher = bytesAnswered(b.ask("crypt enc " + hexOf(theirPlain)));
  ASSERT_EQ(theirCipher.size(), 16u);

  const TBlock mine = makeBlock(a.h(), 0xA0);
  CK_MECHANISM ecb = {CKM_AES_ECB, nullptr, 0};
  ASSERT_EQ(C_DecryptInit(a.h(), &ecb, mine.key), CKR_OK);

  const size_t decrypts = a.requests(FN_DECRYPT).size();
  a.sim.injectFaultInto(kSerial, FN_DECRYPT, devsim::Fault::LateAnswer, 1, kPeerLateAnswerMs);
  if (bKilled) {
    b.child().send("crypt dec " + hexOf(theirCipher));
    ASSERT_NO_FATAL_FAILURE(waitForRequests(a.sim, kSerial, FN_DECRYPT, decrypts + 1));
    ::kill(b.child().pid(), SIGKILL);
    EXPECT_EQ(b.exitStatus(), -1);
    EXPECT_EQ(b.signal(), SIGKILL);
  } else {
    EXPECT_EQ(b.ask("crypt dec " + hexOf(theirCipher)).rfind("bytes 0x6 ", 0), 0u);
  }

  Bytes out(16);
  CK_ULONG length = out.size();
  const CK_RV rv = C_Decrypt(a.h(), const_cast<uint8_t*>(mine.cipher.data()), mine.cipher.size(), out.data(), &length);
  out.resize(length);
  EXPECT_NE(out, theirPlain);
  EXPECT_EQ(rv, CKR_OK);
  EXPECT_EQ(out, mine.plain);
}

INSTANTIATE_TEST_SUITE_P(Goes, AnotherProgram, ::testing::Values(EGoesAway::GivesUp, EGoesAway::IsKilled),
                         [](const ::testing::TestParamInfo<EGoesAway>& info) {
                           return std::string(info.param == EGoesAway::GivesUp ? "GivingUp" : "Killed");
                         });

// A program that gave up on its own answer: its next call, whatever it is,
// never takes it. Another program keeps the device open meanwhile, as a
// USB device is shared in everyday use, so that the answer reaches it.
TEST(ThisProgram, NeverTakesItsOwnLateAnswerForItsNextCall) {
  LoggedIn a;
  Peer b;
  ASSERT_EQ(b.ask("init"), "rv 0x0");
  EXPECT_EQ(b.ask("open 0").rfind("session ", 0), 0u);

  const TBlock mine = makeBlock(a.h(), 0x30);
  CK_MECHANISM ecb = {CKM_AES_ECB, nullptr, 0};
  ASSERT_EQ(C_DecryptInit(a.h(), &ecb, mine.key), CKR_OK);
  a.sim.injectFaultInto(kSerial, FN_DECRYPT, devsim::Fault::LateAnswer, 1, testing_support::kLateAnswerMs);
  Bytes out(16);
  CK_ULONG length = out.size();
  EXPECT_EQ(C_Decrypt(a.h(), const_cast<uint8_t*>(mine.cipher.data()), mine.cipher.size(), out.data(), &length),
            CKR_FUNCTION_FAILED);

  // Random bytes come in the same answer field as a plaintext.
  Bytes random(16);
  EXPECT_EQ(C_GenerateRandom(a.h(), random.data(), random.size()), CKR_OK);
  EXPECT_NE(random, mine.plain);
  EXPECT_EQ(b.ask("finalize"), "rv 0x0");
}

// A program killed while it waited, which was the only one with the device
// open: the device's answer went by (nobody was there to take it). The next
// program's first call gets past the killed one's debt at once, instead of
// waiting for an answer that will not come, up to the killed one's long
// time-out.
TEST(KilledProgram, WhoseAnswerWentByCostsTheNextProgramNoWait) {
  testing_support::FramedSimulator rig(testing_support::testFraming());
  constexpr int kLongTimeoutMs = 60000;
  {
    Peer b(peerFolder(rig, kLongTimeoutMs));
    ASSERT_TRUE(b.bLogIn(rig.sim().userPin()));
    ASSERT_EQ(b.ask("aes"), "rv 0x0");
    const Bytes cipher = bytesAnswered(b.ask("crypt enc " + hexOf(Bytes(16, 1))));
    ASSERT_EQ(cipher.size(), 16u);
    rig.sim().injectFaultInto(kSerial, FN_DECRYPT, devsim::Fault::LateAnswer, 1, 2000);
    b.child().send("crypt dec " + hexOf(cipher));
    ASSERT_NO_FATAL_FAILURE(waitForRequests(rig.sim(), kSerial, FN_DECRYPT, 1));
    ::kill(b.child().pid(), SIGKILL);
    b.exitStatus();
  }
  rig.sim().waitUntilIdle(kSerial);  // the answer is out, to nobody

  const Clock::time_point start = Clock::now();
  testing_support::Initialized init;
  ASSERT_EQ(init.rv(), CKR_OK);
  CK_TOKEN_INFO info;
  EXPECT_EQ(C_GetTokenInfo(0, &info), CKR_OK);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(kLongTimeoutMs / 2));  // a hang only
}

// A C_OpenSession whose answer came after its caller gave up opened a
// session on the device that nobody knows: it is closed before the program
// ends (over U2FHID too, whose channel is kept for that answer), so that
// the next program finds the token public.
TEST(LateSession, KeepsNoLoginOnceItsProgramHasFinalized) {
  testing_support::FramedSimulator rig(testing_support::testFraming());
  uint64_t firstHandle = 0;
  {
    testing_support::Initialized init;
    testing_support::Session first(0);
    firstHandle = first.handle() & 0xFFFFFFFF;
    ASSERT_EQ(first.login(CKU_USER, rig.sim().userPin()), CKR_OK);
    rig.sim().clearLogs(kSerial);
    rig.sim().injectFaultInto(kSerial, FN_OPEN_SESSION, devsim::Fault::LateAnswer, 1,
                              testing_support::kLateAnswerMs);
    CK_SESSION_HANDLE late = CK_INVALID_HANDLE;
    EXPECT_EQ(C_OpenSession(0, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &late), CKR_FUNCTION_FAILED);
  }
  size_t lateCloses = 0;
  for (const devsim::Message& close : testing_support::requestsOf(rig.sim(), kSerial, FN_CLOSE_SESSION))
    if (close.u(2) != firstHandle) ++lateCloses;
  EXPECT_EQ(lateCloses, 1u) << "the late session was not closed";
  testing_support::Initialized init;
  testing_support::Session next(0);
  EXPECT_EQ(testing_support::sessionState(next.handle()), CKS_RW_PUBLIC_SESSION);
}

}  // namespace

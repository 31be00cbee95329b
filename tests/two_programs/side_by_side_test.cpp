// Two programs on one device at once, each with its own sessions, key and
// objects. On USB both receive every answer the device sends, and the
// answers name no request; each exchange holds the device's lock, which
// both programs share, so that no program ever reads another's answer. A
// device busy with one program's long request keeps the other waiting,
// within its time-out; over TLS each program has a connection of its own.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <future>

#include "framed_simulator.h"
#include "p11.h"
#include "peer.h"
#include "test_framing.h"

namespace {

using namespace device_testing;
using Clock = std::chrono::steady_clock;

void expectAllOwn(const std::string& answer, long rounds) {
  const WorkDone done = Peer::parseDone(answer);
  EXPECT_EQ(done.rounds, rounds) << answer;
  EXPECT_EQ(done.wrongLabels, 0) << answer;
  EXPECT_EQ(done.badSignatures, 0) << answer;
  EXPECT_EQ(done.failed, 0) << answer;
}

// Each program makes objects with labels of its own, reads each label back
// and signs with its own key, 1200 times; the first ends with C_Finalize
// half-way and starts again while the other works on. The second made the
// device's one login, which the first finds made (and which would end with
// its maker's last session): the second ends once the first is done.
TEST(SideBySide, EveryAnswerIsTheProgramsOwn) {
  testing_support::FramedSimulator device(testing_support::testFraming());
  const std::string pin = device.sim().userPin();
  Peer first, second;
  ASSERT_TRUE(second.bLogIn(pin));
  ASSERT_TRUE(first.bLogIn(pin));

  auto firstRun = std::async(std::launch::async, [&] {
    return first.askAll({"work 600 first", "finalize", "init", "open 0", "login " + pin, "work 600 again", "finalize"});
  });
  std::vector<std::string> secondAnswers = second.askAll({"work 1200 second"});
  const std::vector<std::string> firstAnswers = firstRun.get();
  secondAnswers.push_back(second.ask("finalize"));

  ASSERT_EQ(firstAnswers.size(), 7u);
  expectAllOwn(firstAnswers[0], 600);
  EXPECT_EQ(firstAnswers[1], "rv 0x0");
  EXPECT_EQ(firstAnswers[4].substr(0, 3), "rv ");
  expectAllOwn(firstAnswers[5], 600);
  EXPECT_EQ(firstAnswers[6], "rv 0x0");
  ASSERT_EQ(secondAnswers.size(), 2u);
  expectAllOwn(secondAnswers[0], 1200);
  EXPECT_EQ(secondAnswers[1], "rv 0x0");
}

// One program generates RSA key pairs, which keeps the device busy for a
// while each time, while the other reads labels and signs: the other's
// calls wait and succeed.
TEST(SideBySide, KeyPairsOfOneProgramDelayTheOthersCallsOnly) {
  testing_support::FramedSimulator device(testing_support::testFraming());
  const std::string pin = device.sim().userPin();
  Peer generator, reader;
  ASSERT_TRUE(generator.bLogIn(pin));
  ASSERT_TRUE(reader.bLogIn(pin));

  auto generated = std::async(std::launch::async, [&] { return generator.askAll({"keypairs 4"}); });
  const std::vector<std::string> read = reader.askAll({"work 300 reader"});
  const std::vector<std::string> made = generated.get();
  ASSERT_EQ(read.size(), 1u);
  expectAllOwn(read[0], 300);
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(Peer::parseDone(made[0]).failed, 0) << made[0];
}

// Another program holds the device's lock past this call's time-out (here
// the test, on a file of its own: flock does not know the difference): the
// call fails with the time-out's result, by the time-out, and nothing of it
// reaches the device; once the lock is free, calls work again.
TEST(SideBySide, ALockHeldPastTheTimeOutFailsTheCallByItsTimeOut) {
  if (testing_support::testFraming() == testing_support::Framing::Tls)
    GTEST_SKIP() << "a TLS connection is one program's own: there is no lock";
  constexpr int kTimeoutMs = 1000;
  testing_support::FramedSimulator device(testing_support::testFraming(), testing_support::defaultDevice(),
                                          nlohmann::json{{"logging", {{"enabled", false}}}, {"timeout", kTimeoutMs}});
  testing_support::Initialized init;
  testing_support::Session session(0);
  const std::string path = device.sim().path(device.name());
  struct stat node {};
  ASSERT_EQ(::stat(path.c_str(), &node), 0) << path << " is no file";

  const int held = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  device.sim().clearLogs(device.name());
  CK_BYTE random[16];
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(C_GenerateRandom(session.handle(), random, sizeof random), CKR_FUNCTION_FAILED);
  const auto took = Clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(kTimeoutMs));
  EXPECT_LT(took, std::chrono::milliseconds(kTimeoutMs) + std::chrono::seconds(10));  // not a hang
  EXPECT_TRUE(device.sim().requests(device.name()).empty());

  ::flock(held, LOCK_UN);
  ::close(held);
  EXPECT_EQ(C_GenerateRandom(session.handle(), random, sizeof random), CKR_OK);
}

}  // namespace

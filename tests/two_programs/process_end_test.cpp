// A program that ends without C_Finalize has its sessions closed at its
// end, and with them the device ends its login. Another thread of it may
// still be in a call with the device then: the end waits for that call,
// within its bound, in any locking mode, and never talks to the device
// beside it. A device that does not answer costs only its own sessions.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "devices.h"
#include "framed_simulator.h"
#include "p11.h"
#include "peer.h"
#include "test_framing.h"
#include "vexor.pb.h"
#include "work_dir.h"

namespace {

using namespace device_testing;
using testing_support::Session;
using Clock = std::chrono::steady_clock;

std::string fileText(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct ThreadCase {
  const char* name;
  const char* call;     // what the peer's other thread is in
  uint32_t function;    // its request, which the device holds up
  const char* locking;  // the peer's C_Initialize
};

void PrintTo(const ThreadCase& c, std::ostream* out) { *out << c.name; }

const ThreadCase kThreadCases[] = {
    {"VendorCallWithoutLocking", "tokenconfig", FN_GET_TOKEN_CONFIG, ""},
    {"VendorCallWithOsLocking", "tokenconfig", FN_GET_TOKEN_CONFIG, "os"},
    {"TokenInfoWithoutLocking", "tokeninfo", FN_GET_TOKEN_INFO, ""},
    {"TokenInfoWithOsLocking", "tokeninfo", FN_GET_TOKEN_INFO, "os"},
};

class ThreadInACall : public ::testing::TestWithParam<ThreadCase> {};

TEST_P(ThreadInACall, IsWaitedForAndTheLoginEnds) {
  const ThreadCase& c = GetParam();
  // Well within the end's bound (3 s), so that the end outlasts the call.
  constexpr int kHeldMs = 300;
  testing_support::FramedSimulator device(testing_support::testFraming(), testing_support::defaultDevice(),
                                          nlohmann::json{{"logging", {{"loglevel", 40}, {"logfile", "module.log"}}}});
  devsim::Simulator& sim = device.sim();
  testing_support::Initialized init;

  Peer peer;
  const std::string init2 = peer.ask(std::string("init ") + c.locking);
  ASSERT_EQ(init2, "rv 0x0");
  const std::string session = peer.ask("open 0");
  ASSERT_EQ(session.rfind("session ", 0), 0u) << session;
  ASSERT_EQ(peer.ask("login " + sim.userPin()), "rv 0x0");
  sim.delayFunction(device.name(), c.function, kHeldMs);
  sim.clearLogs(device.name());
  ASSERT_EQ(peer.ask(std::string("thread ") + c.call + " 0"), "started");
  const Clock::time_point bound = Clock::now() + std::chrono::minutes(1);
  while (testing_support::requestsOf(sim, device.name(), c.function).empty() && Clock::now() < bound)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_FALSE(testing_support::requestsOf(sim, device.name(), c.function).empty());

  peer.child().send("exit");  // returns from main while the thread is in its call
  EXPECT_EQ(peer.exitStatus(), 0);
  EXPECT_EQ(peer.signal(), 0);

  bool closed = false;
  for (const devsim::Message& request : testing_support::requestsOf(sim, device.name(), FN_CLOSE_SESSION))
    closed = closed || request.u(2) == Peer::deviceHandle(session);
  EXPECT_TRUE(closed);
  const std::string log = fileText(device.dir().file("module.log"));
  EXPECT_EQ(log.find("which that call never gets"), std::string::npos) << log;
  Session next(0);
  EXPECT_EQ(testing_support::sessionState(next.handle()), CKS_RW_PUBLIC_SESSION);
}

INSTANTIATE_TEST_SUITE_P(ProcessEnd, ThreadInACall, ::testing::ValuesIn(kThreadCases),
                         [](const ::testing::TestParamInfo<ThreadCase>& info) { return std::string(info.param.name); });

// Logged in on two devices, the first of which does not answer at the end:
// the second's sessions are closed all the same.
TEST(ProcessEnd, ASilentDeviceCostsOnlyItsOwnSessions) {
  VEXOR_SKIP_UNLESS_FRAMING(testing_support::Framing::HidReport, "two USB devices");
  using testing_support::device;
  devsim::Simulator sim(testing_support::devices({device("000000000001"), device("000000000002")}));
  // The end's bound is then the exchange time-out: one silent device would
  // take all of it.
  testing_support::ScopedWorkDir dir(R"({"logging": {"enabled": false}, "timeout": 2000})");
  Peer peer;
  ASSERT_TRUE(peer.bLogIn(sim.userPin(), 0));
  ASSERT_EQ(peer.ask("open 1").rfind("session ", 0), 0u);
  ASSERT_EQ(peer.ask("login " + sim.userPin()), "rv 0x0");
  sim.injectFaultInto("000000000001", FN_CLOSE_SESSION, devsim::Fault::NoAnswer);
  peer.child().send("exit");
  EXPECT_EQ(peer.exitStatus(), 0);

  testing_support::Initialized init;
  Session second(1);
  EXPECT_EQ(testing_support::sessionState(second.handle()), CKS_RW_PUBLIC_SESSION);
}

}  // namespace

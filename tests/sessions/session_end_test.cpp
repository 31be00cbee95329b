// A program that ends without C_Finalize (returns from main, or unloads the
// module file) takes its login with it: its sessions are closed on the device,
// each by its handle, so that the next program finds the token public. Other
// programs' sessions on the device stay; a forked child that ends leaves its
// parent's session alone; and a device that cannot close them, or a call
// still running in another thread, holds the end up only briefly.
#include <chrono>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "device_keys.h"
#include "line_child.h"
#include "logged_in.h"
#include "private_objects.h"
#include "test_framing.h"
#include "tools.h"
#include "vexor.pb.h"

namespace {

using namespace device_testing;
using Clock = std::chrono::steady_clock;
using testing_support::Session;

// Bounds that only catch a hang: the child's steps take milliseconds.
constexpr auto kStepBound = std::chrono::seconds(120);
// The module's exchange time-out in the tests of a device that cannot close
// the sessions: an end that waited for it, or for the call of another
// thread, would take this long.
constexpr int kLongTimeoutMs = 60000;
// Far below kLongTimeoutMs, far above the short time-out of the end.
constexpr auto kEndBound = std::chrono::seconds(30);

// session_end_child, running, with a line-wise conversation on its standard
// input and output.
class Child {
 public:
  Child(const std::string& mode, const std::string& pin)
      : m_child({SESSION_END_CHILD, testing_support::modulePath(), mode, pin}, environmentFor(mode)) {}

  std::string line() { return m_child.line(); }

  // Its next line, which must begin with the word; the rest.
  std::string expect(const std::string& word) {
    const std::string text = line();
    EXPECT_EQ(text.substr(0, word.size()), word) << text;
    return text.size() > word.size() ? text.substr(word.size() + 1) : "";
  }

  void go() {
    try {
      m_child.send("");
    } catch (const std::exception&) {
      ADD_FAILURE() << "the child is gone";
    }
  }

  // Lets it take its last step and waits until it has ended; its exit
  // status (-1 when it did not end), and how long that took.
  int finish(Clock::duration& took) {
    const Clock::time_point start = Clock::now();
    go();
    const int status = m_child.wait(kStepBound);
    took = Clock::now() - start;
    return status;
  }

  int finish() {
    Clock::duration took;
    return finish(took);
  }

 private:
  // A module file unloaded while initialised keeps its context (its
  // devices stay open), which the leak checker of the sanitizer build then
  // finds unreachable.
  static std::vector<std::string> environmentFor(const std::string& mode) {
    std::vector<std::string> settings;
    for (const std::string& setting : testing_support::LineChild::currentEnvironment())
      if (mode != "unload" || setting.rfind("ASAN_OPTIONS=", 0) != 0) settings.push_back(setting);
    if (mode == "unload") {
      const char* asan = std::getenv("ASAN_OPTIONS");
      settings.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "") +
                         "detect_leaks=0");
    }
    return settings;
  }

  testing_support::LineChild m_child;
};

struct Rig {
  explicit Rig(nlohmann::json config = {{"logging", {{"enabled", false}}}})
      : device(testing_support::testFraming(), testing_support::defaultDevice(), std::move(config)) {}

  testing_support::FramedSimulator device;
  devsim::Simulator& sim = device.sim();
  testing_support::Initialized init;

  void makePrivateObject() { device_testing::makePrivateObject(0, sim.userPin()); }

  std::vector<devsim::Message> requestsOf(uint32_t function) {
    std::vector<devsim::Message> found;
    for (devsim::Message& m : sim.requests(device.name()))
      if (m.function() == function) found.push_back(m);
    return found;
  }
};

uint64_t deviceHandle(const std::string& session) { return std::stoull(session) & 0xFFFFFFFF; }

// How the program ends: by returning from main, or by unloading the module
// file first and going on without it for a while.
class LoginEnds : public ::testing::TestWithParam<const char*> {};

TEST_P(LoginEnds, WithTheProgramThatMadeIt) {
  Rig rig;
  ASSERT_NO_FATAL_FAILURE(rig.makePrivateObject());
  {
    Session before(0);
    ASSERT_EQ(testing_support::sessionState(before.handle()), CKS_RW_PUBLIC_SESSION);
    ASSERT_EQ(privateObjects(before.handle()), 0u);
  }

  const std::string mode = GetParam();
  Child child(mode, rig.sim.userPin());
  const std::string session = child.expect("ready");
  rig.sim.clearLogs(rig.device.name());
  if (mode == "unload") {
    child.go();
    child.expect("unloaded");
  } else {
    ASSERT_EQ(child.finish(), 0);
  }

  // The program's own session was closed by its handle, and nothing else.
  const std::vector<devsim::Message> closed = rig.requestsOf(FN_CLOSE_SESSION);
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed.front().u(2), deviceHandle(session));
  EXPECT_TRUE(rig.requestsOf(FN_CLOSE_ALL_SESSIONS).empty());

  Session next(0);
  EXPECT_EQ(testing_support::sessionState(next.handle()), CKS_RW_PUBLIC_SESSION);
  EXPECT_EQ(privateObjects(next.handle()), 0u);
  Session readOnly(0, false);
  EXPECT_EQ(testing_support::sessionState(readOnly.handle()), CKS_RO_PUBLIC_SESSION);
  if (mode == "unload") {
    EXPECT_EQ(child.finish(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Sessions, LoginEnds, ::testing::Values("return", "unload"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param) == "return" ? "ReturnFromMain" : "UnloadTheModule";
                         });

TEST(SessionEnd, AnotherProgramsSessionStays) {
  Rig rig;
  Session mine(0);
  Child child("return", rig.sim.userPin());
  child.expect("ready");
  rig.sim.clearLogs(rig.device.name());
  ASSERT_EQ(child.finish(), 0);

  EXPECT_EQ(rig.requestsOf(FN_CLOSE_SESSION).size(), 1u);
  EXPECT_TRUE(rig.requestsOf(FN_CLOSE_ALL_SESSIONS).empty());
  CK_SESSION_INFO info{};
  EXPECT_EQ(C_GetSessionInfo(mine.handle(), &info), CKR_OK);
  CK_BYTE random[8];
  EXPECT_EQ(C_GenerateRandom(mine.handle(), random, sizeof random), CKR_OK);
}

TEST(SessionEnd, ForkedChildLeavesTheParentLoggedIn) {
  Rig rig;
  ASSERT_NO_FATAL_FAILURE(rig.makePrivateObject());
  rig.sim.clearLogs(rig.device.name());
  Child child("fork", rig.sim.userPin());
  std::istringstream forked(child.expect("forked"));
  CK_ULONG parentState = 0, found = 0, randomRv = 0;
  forked >> parentState >> found >> randomRv;
  EXPECT_EQ(parentState, CKS_RW_USER_FUNCTIONS);
  EXPECT_EQ(found, 1u);
  EXPECT_EQ(randomRv, CKR_OK);
  EXPECT_TRUE(rig.requestsOf(FN_CLOSE_SESSION).empty());
  EXPECT_EQ(child.finish(), 0);
}

// What keeps the program's sessions from closing when it ends.
struct Obstacle {
  const char* name;
  const char* mode;
  // Done after the program logged in, before it ends.
  std::function<void(Rig&, Child&)> arrange;
};

void PrintTo(const Obstacle& obstacle, std::ostream* out) { *out << obstacle.name; }

const Obstacle kObstacles[] = {
    {"SilentDevice", "return",
     [](Rig& rig, Child&) { rig.sim.injectFaultInto(rig.device.name(), FN_CLOSE_SESSION, devsim::Fault::NoAnswer); }},
    {"DeviceGone", "return", [](Rig& rig, Child&) { rig.sim.unplug(rig.device.name()); }},
    // The other thread holds the module for as long as the device takes.
    {"CallInAnotherThread", "thread",
     [](Rig& rig, Child& child) {
       rig.sim.delayFunction(rig.device.name(), FN_GENERATE_RANDOM, kLongTimeoutMs);
       child.go();
       child.expect("started");
       const Clock::time_point end = Clock::now() + kStepBound;
       while (rig.requestsOf(FN_GENERATE_RANDOM).empty() && Clock::now() < end)
         std::this_thread::sleep_for(std::chrono::milliseconds(10));
       ASSERT_FALSE(rig.requestsOf(FN_GENERATE_RANDOM).empty());
     }},
};

class SessionEndBounded : public ::testing::TestWithParam<Obstacle> {};

TEST_P(SessionEndBounded, ProgramEndsSoon) {
  Rig rig({{"logging", {{"enabled", false}}}, {"timeout", kLongTimeoutMs}});
  Child child(GetParam().mode, rig.sim.userPin());
  child.expect("ready");
  rig.sim.clearLogs(rig.device.name());
  ASSERT_NO_FATAL_FAILURE(GetParam().arrange(rig, child));

  Clock::duration took{};
  EXPECT_EQ(child.finish(took), 0);
  EXPECT_LT(took, kEndBound);
  const std::string obstacle = GetParam().name;
  // The end tried to close the session.
  if (obstacle == "SilentDevice") {
    EXPECT_FALSE(rig.requestsOf(FN_CLOSE_SESSION).empty());
  }
  if (obstacle == "CallInAnotherThread") rig.sim.delayFunction(rig.device.name(), FN_GENERATE_RANDOM, 0);
}

INSTANTIATE_TEST_SUITE_P(Sessions, SessionEndBounded, ::testing::ValuesIn(kObstacles),
                         [](const ::testing::TestParamInfo<Obstacle>& info) { return std::string(info.param.name); });

}  // namespace

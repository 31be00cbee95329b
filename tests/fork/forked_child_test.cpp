// A forked child is a new application, as prefork servers that load the
// module in the parent rely on: before its own C_Initialize its calls find
// the module not initialised; its C_Initialize succeeds and starts from
// nothing, so that it works on the device itself; and nothing it does
// (C_CloseAllSessions, C_Finalize, its end, unloading the module) touches the
// parent's sessions or connection, even where a thread of the parent was in
// an exchange when it forked. The parent stays logged in and working.
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framed_simulator.h"
#include "line_child.h"
#include "p11.h"
#include "private_objects.h"
#include "test_framing.h"
#include "tools.h"
#include "vexor.pb.h"

namespace {

using Clock = std::chrono::steady_clock;

// The module's exchange time-out where a thread of the parent is held up on
// the device: its call must still be running when the parent forks.
constexpr int kLongTimeoutMs = 60000;
// Bounds that only catch a hang.
constexpr auto kStepBound = std::chrono::seconds(120);

std::string hex(CK_RV rv) {
  std::ostringstream out;
  out << "0x" << std::hex << rv;
  return out.str();
}

uint64_t deviceHandle(CK_SESSION_HANDLE session) { return session & 0xFFFFFFFF; }

// forking_program, running, with a line-wise conversation.
class Program {
 public:
  Program(const std::string& pin, const std::string& mode, const std::string& plan)
      : m_child({FORKING_PROGRAM, testing_support::modulePath(), pin, mode, plan}, environmentFor(mode, plan)) {}

  // Its next line, which must begin with the word; the words after it.
  std::vector<std::string> expect(const std::string& word) {
    std::istringstream line(m_child.line(kStepBound));
    std::string first;
    line >> first;
    EXPECT_EQ(first, word) << "the program said: " << line.str();
    std::vector<std::string> words;
    for (std::string w; line >> w;) words.push_back(w);
    return words;
  }

  void go() { m_child.send(""); }

  int finish() {
    go();
    return m_child.wait(kStepBound);
  }

 private:
  // The leak checker of the sanitizer build, where it cannot tell: a child
  // forked while another thread was in a call has that thread's buffers
  // without the thread that holds them; a module file unloaded leaves what
  // it keeps for the whole process (the TLS client's list of cipher suites)
  // unreachable.
  static std::vector<std::string> environmentFor(const std::string& mode, const std::string& plan) {
    std::vector<std::string> settings;
    const bool unchecked = mode == "busy" || plan == "unload";
    for (const std::string& setting : testing_support::LineChild::currentEnvironment())
      if (!unchecked || setting.rfind("ASAN_OPTIONS=", 0) != 0) settings.push_back(setting);
    if (unchecked) {
      const char* asan = std::getenv("ASAN_OPTIONS");
      settings.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "") +
                         "detect_leaks=0");
    }
    return settings;
  }

  testing_support::LineChild m_child;
};

struct Rig {
  explicit Rig(nlohmann::json config)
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

  size_t closesOf(uint64_t handle) {
    size_t count = 0;
    for (devsim::Message& m : requestsOf(FN_CLOSE_SESSION))
      if (m.u(2) == handle) ++count;
    return count;
  }
};

struct ForkCase {
  const char* name;
  const char* mode;  // forking_program's argv[3]
  const char* plan;  // and argv[4]
};

void PrintTo(const ForkCase& c, std::ostream* out) { *out << c.name; }

const ForkCase kCases[] = {
    {"ChildFinalizes", "idle", "finalize"},
    {"ChildEndsWithoutFinalize", "idle", "exit"},
    {"ChildNeverInitializes", "idle", "never"},
    {"ChildUnloadsTheModule", "idle", "unload"},
    {"ParentThreadInAnExchange", "busy", "finalize"},
    // A child made without the fork handlers (_Fork): the process id tells.
    {"ForkedWithoutHandlers", "bare", "finalize"},
};

class ForkedChild : public ::testing::TestWithParam<ForkCase> {};

TEST_P(ForkedChild, IsANewApplicationAndLeavesTheParentLoggedIn) {
  const ForkCase& c = GetParam();
  const bool busy = std::string(c.mode) == "busy";
  const bool initializes = std::string(c.plan) == "finalize" || std::string(c.plan) == "exit";
  nlohmann::json config = {{"logging", {{"enabled", false}}}};
  if (busy) config["timeout"] = kLongTimeoutMs;
  Rig rig(config);
  ASSERT_NO_FATAL_FAILURE(rig.makePrivateObject());

  Program program(rig.sim.userPin(), c.mode, c.plan);
  const std::vector<std::string> ready = program.expect("ready");
  ASSERT_EQ(ready.size(), 1u);
  const uint64_t parentHandle = deviceHandle(std::stoull(ready[0]));
  rig.sim.clearLogs(rig.device.name());
  if (busy) {
    // Held up until the child has made its first calls; the parent's call
    // would give up only after the long time-out.
    rig.sim.delayFunction(rig.device.name(), FN_GENERATE_RANDOM, 2 * kLongTimeoutMs);
    program.go();
    program.expect("started");
    const Clock::time_point end = Clock::now() + kStepBound;
    while (rig.requestsOf(FN_GENERATE_RANDOM).empty() && Clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(rig.requestsOf(FN_GENERATE_RANDOM).empty());
  }
  program.go();  // forks

  // Before its own C_Initialize, the module is not initialised for it.
  const std::vector<std::string> before = program.expect("child-before");
  ASSERT_EQ(before.size(), 6u);
  EXPECT_EQ(before[0], busy ? "1" : "0") << "whether the parent's thread was in its call at the fork";
  const char* const calls[] = {"C_GetSlotList", "C_GetSessionInfo", "C_OpenSession", "C_CloseAllSessions",
                               "C_Finalize"};
  const size_t firstMade = std::string(c.mode) == "bare" ? 3 : 0;
  for (size_t i = firstMade; i < 5; ++i) EXPECT_EQ(before[i + 1], hex(CKR_CRYPTOKI_NOT_INITIALIZED)) << calls[i];
  if (busy) rig.sim.delayFunction(rig.device.name(), FN_GENERATE_RANDOM, 0);
  program.go();

  // Its own C_Initialize starts from nothing: the parent's session is not
  // one of its own, a session of its own works on the device.
  const std::vector<std::string> after = program.expect("child-after");
  ASSERT_EQ(after.size(), 7u);
  const uint64_t childHandle = deviceHandle(std::stoull(after[6]));
  if (initializes) {
    EXPECT_EQ(after[0], hex(CKR_OK)) << "C_Initialize";
    EXPECT_EQ(after[1], hex(CKR_SESSION_HANDLE_INVALID)) << "C_GetSessionInfo of the parent's session";
    EXPECT_EQ(after[2], hex(CKR_OK)) << "C_OpenSession";
    EXPECT_EQ(after[3], hex(CKR_OK)) << "C_GenerateRandom";
    if (std::string(c.plan) == "finalize") {
      EXPECT_EQ(after[4], hex(CKR_OK)) << "C_CloseAllSessions";
      EXPECT_EQ(after[5], hex(CKR_OK)) << "C_Finalize";
    }
  }

  // The parent goes on logged in, on its own connection.
  const std::vector<std::string> parent = program.expect("parent");
  ASSERT_EQ(parent.size(), 6u);
  EXPECT_EQ(parent[0], "0") << "the child's exit status";
  EXPECT_EQ(parent[1], hex(CKR_OK)) << "C_GetSessionInfo";
  EXPECT_EQ(parent[2], std::to_string(CKS_RW_USER_FUNCTIONS)) << "the parent's session state";
  EXPECT_EQ(parent[3], "1") << "private objects the parent finds";
  EXPECT_EQ(parent[4], hex(CKR_OK)) << "C_GenerateRandom";
  EXPECT_EQ(parent[5], hex(CKR_OK)) << "the call the parent's thread was in";

  // The child closed its own session only, by its handle.
  EXPECT_TRUE(rig.requestsOf(FN_CLOSE_ALL_SESSIONS).empty());
  EXPECT_EQ(rig.closesOf(parentHandle), 0u);
  EXPECT_EQ(rig.requestsOf(FN_CLOSE_SESSION).size(), initializes ? 1u : 0u);
  if (initializes) {
    EXPECT_EQ(rig.closesOf(childHandle), 1u);
  }

  program.go();
  EXPECT_EQ(program.expect("finalized"), std::vector<std::string>{hex(CKR_OK)});
  EXPECT_EQ(rig.closesOf(parentHandle), 1u) << "the parent's own C_Finalize";
  EXPECT_EQ(program.finish(), 0);
}

INSTANTIATE_TEST_SUITE_P(Fork, ForkedChild, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ForkCase>& info) { return std::string(info.param.name); });

}  // namespace

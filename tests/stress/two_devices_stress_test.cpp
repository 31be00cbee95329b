// Sixteen threads share two devices through the module, under either kind of
// locking an application can ask for. Every result is checked, and each
// device's request log must hold exactly what the threads sent to it: no
// request reaches the wrong device, none is lost or doubled.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "counting_mutexes.h"
#include "p11.h"
#include "stress_run.h"
#include "work_dir.h"

namespace {

constexpr int kThreads = 16;
constexpr int kRounds = 12;

enum class Locking { Os, Application };

const char* lockingName(const ::testing::TestParamInfo<Locking>& info) {
  return info.param == Locking::Os ? "OsLocking" : "ApplicationMutexes";
}

// A module log that every thread writes to: lines must come out whole.
const char* const kConfig = R"({"logging": {"loglevel": 10, "logfile": "module.log"}})";

bool wellFormedLogLine(const std::string& text) {
  static const std::regex line(R"(\d+\.\d\d t:0x[0-9a-f]+ (TRACE|DEBUG|INFO|WARN|ERROR) : .+)");
  return std::regex_match(text, line);
}

class TwoDevicesStress : public ::testing::TestWithParam<Locking> {};

TEST_P(TwoDevicesStress, EveryRequestReachesItsOwnDevice) {
  devsim::Simulator sim(stress::twoDevices());
  testing_support::ScopedWorkDir dir(kConfig);
  stress::resetMutexUse();
  CK_C_INITIALIZE_ARGS args{};
  if (GetParam() == Locking::Os) {
    args.flags = CKF_OS_LOCKING_OK;
  } else {
    args = stress::applicationLocking();
  }
  {
    testing_support::Initialized init(&args);
    ASSERT_EQ(init.rv(), CKR_OK);
    ASSERT_EQ(testing_support::slotList().size(), 2u);
    std::vector<stress::StressDevice> devices;
    std::vector<CK_SESSION_HANDLE> owners;
    ASSERT_EQ(stress::setUpDevices(sim, 2, devices, owners, kThreads * kRounds), "");
    const int lockedBefore = stress::mutexUse().locked;

    const stress::StressResult result = stress::runThreads(kThreads, kRounds, devices);

    EXPECT_TRUE(result.problems.empty()) << result.problems.size()
                                         << " failed checks, the first: " << result.problems.front();
    size_t received = 0;
    EXPECT_EQ(stress::compareWithDeviceLogs(sim, devices, result, received), "");
    EXPECT_EQ(stress::sessionsOfMoreThanOneDevice(result).size(), 0u);
    if (GetParam() == Locking::Application) {
      // Each exchange took the application's mutex, and gave it back.
      EXPECT_GE(stress::mutexUse().locked - lockedBefore, static_cast<int>(received));
      EXPECT_EQ(stress::mutexUse().locked, stress::mutexUse().unlocked);
    }
    for (CK_SESSION_HANDLE owner : owners) EXPECT_EQ(C_CloseSession(owner), CKR_OK);
  }

  const stress::MutexUse& use = stress::mutexUse();
  EXPECT_EQ(use.unlockedByStranger, 0);
  EXPECT_EQ(use.failedCalls, 0);
  EXPECT_EQ(use.locked, use.unlocked);
  EXPECT_EQ(use.created, GetParam() == Locking::Application ? 1 : 0);
  EXPECT_EQ(use.destroyed, use.created.load());

  std::istringstream log(dir.read("module.log"));
  size_t lines = 0, broken = 0;
  std::string firstBroken;
  for (std::string text; std::getline(log, text); ++lines) {
    if (wellFormedLogLine(text)) continue;
    if (broken++ == 0) firstBroken = text;
  }
  EXPECT_GT(lines, static_cast<size_t>(kThreads * kRounds));
  EXPECT_EQ(broken, 0u) << "first broken log line: " << firstBroken;
}

INSTANTIATE_TEST_SUITE_P(Locking, TwoDevicesStress, ::testing::Values(Locking::Os, Locking::Application),
                         lockingName);

}  // namespace

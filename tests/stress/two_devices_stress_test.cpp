// Sixteen threads share two devices through the module, under either kind of
// locking an application can ask for. Every result is checked, and each
// device's request log must hold exactly what the threads sent to it: no
// request reaches the wrong device, none is lost or doubled.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <regex>
#include <sstream>
#include <thread>

#include "counting_mutexes.h"
#include "devices.h"
#include "p11.h"
#include "stress_devices.h"
#include "stress_worker.h"
#include "work_dir.h"

namespace {

constexpr int kThreads = 16;
constexpr int kRounds = 12;

enum class Locking { Os, Application };

const char* lockingName(const ::testing::TestParamInfo<Locking>& info) {
  return info.param == Locking::Os ? "OsLocking" : "ApplicationMutexes";
}

devsim::SimulatorOptions twoDevices() {
  devsim::SimulatorOptions options;
  for (const std::string& serial : stress::stressSerials()) options.devices.push_back(testing_support::device(serial));
  return options;
}

// A module log that every thread writes to: lines must come out whole.
const char* const kConfig = R"({"logging": {"loglevel": 10, "logfile": "module.log"}})";

std::string listed(const std::multiset<std::string>& lines) {
  std::ostringstream out;
  size_t shown = 0;
  for (const std::string& text : lines) {
    if (shown++ == 8) {
      out << "  ... " << lines.size() - 8 << " more\n";
      break;
    }
    out << "  " << text << "\n";
  }
  return out.str();
}

// What one log says and the other does not, both ways.
std::string difference(const std::multiset<std::string>& expected, const std::multiset<std::string>& actual) {
  std::multiset<std::string> missing, unexpected;
  std::set_difference(expected.begin(), expected.end(), actual.begin(), actual.end(),
                      std::inserter(missing, missing.end()));
  std::set_difference(actual.begin(), actual.end(), expected.begin(), expected.end(),
                      std::inserter(unexpected, unexpected.end()));
  return "sent but not received:\n" + listed(missing) + "received but not sent:\n" + listed(unexpected);
}

bool wellFormedLogLine(const std::string& text) {
  static const std::regex line(R"(\d+\.\d\d t:0x[0-9a-f]+ (TRACE|DEBUG|INFO|WARN|ERROR) : .+)");
  return std::regex_match(text, line);
}

class TwoDevicesStress : public ::testing::TestWithParam<Locking> {};

TEST_P(TwoDevicesStress, EveryRequestReachesItsOwnDevice) {
  devsim::Simulator sim(twoDevices());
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

    std::vector<CK_SESSION_HANDLE> owners;
    for (CK_SLOT_ID slot = 0; slot < 2; ++slot) {
      CK_SESSION_HANDLE owner = CK_INVALID_HANDLE;
      ASSERT_EQ(C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &owner), CKR_OK);
      const std::string& pin = sim.userPin();
      ASSERT_EQ(C_Login(owner, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(pin.data())), pin.size()),
                CKR_OK);
      owners.push_back(owner);
    }
    std::vector<stress::StressDevice> devices = stress::describeDevices();
    ASSERT_EQ(stress::prepareDevices(devices, owners), "");
    // Both devices number their sessions alike, counting up; the second one
    // is moved past every number the first will give out in this test.
    ASSERT_EQ(stress::skipSessionNumbers(1, kThreads * kRounds), "");
    for (const std::string& serial : stress::stressSerials()) sim.clearLogs(serial);
    const int lockedBefore = stress::mutexUse().locked;

    std::vector<stress::Tally> tallies(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back(stress::runWorker, t, kRounds, std::cref(devices), std::ref(tallies[t]));
    for (std::thread& thread : threads) thread.join();

    std::vector<std::string> problems;
    std::map<CK_SLOT_ID, std::multiset<std::string>> sent;
    std::map<CK_SLOT_ID, std::set<uint32_t>> sessions;
    for (const stress::Tally& tally : tallies) {
      problems.insert(problems.end(), tally.problems.begin(), tally.problems.end());
      for (const auto& [slot, lines] : tally.requests) sent[slot].insert(lines.begin(), lines.end());
      for (const auto& [slot, handles] : tally.sessions) sessions[slot].insert(handles.begin(), handles.end());
    }
    EXPECT_TRUE(problems.empty()) << problems.size() << " failed checks, the first: " << problems.front();

    size_t received = 0;
    for (const stress::StressDevice& device : devices) {
      std::multiset<std::string> log;
      for (const devsim::Message& request : sim.requests(device.serial)) log.insert(stress::describeRequest(request));
      received += log.size();
      EXPECT_EQ(log.size(), sent[device.slot].size()) << "device " << device.serial;
      EXPECT_TRUE(log == sent[device.slot]) << "device " << device.serial << "\n"
                                            << difference(sent[device.slot], log);
    }
    // A session handle found on both devices would let a misrouted request
    // pass the comparison above unseen.
    std::vector<uint32_t> shared;
    std::set_intersection(sessions[0].begin(), sessions[0].end(), sessions[1].begin(), sessions[1].end(),
                          std::back_inserter(shared));
    EXPECT_TRUE(shared.empty()) << shared.size() << " device session handles were given out by both devices";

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

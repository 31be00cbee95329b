// Threads share two devices while one of them keeps failing exchanges (no
// answer, garbage, a cut connection ...): calls on it fail with
// CKR_FUNCTION_FAILED or give correct results, calls on the other device are
// untouched, and no request goes astray while connections are dropped and
// opened again.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "exchange_timeout.h"
#include "p11.h"
#include "stress_run.h"
#include "work_dir.h"

namespace {

constexpr int kThreads = 16;
constexpr int kRounds = 8;
constexpr int kFaults = 30;
constexpr int kFaultSpacingMs = 10;

// The normal time-out, which good exchanges never come near, even on a loaded
// machine; it is waited out once, for the one silent answer.
const std::string kConfig = R"({"logging": {"loglevel": 50, "logfile": "module.log"}, "timeout": )" +
                            std::to_string(testing_support::kExchangeTimeoutMs) + "}";
constexpr int kSplitPauseMs = 50;

// Faults whose failed exchange the host recognises as one, plus an answer
// split well within the time-out, which must still be taken whole; one
// silent answer in the middle.
devsim::Fault scheduledFault(int i) {
  const devsim::Fault rotation[] = {devsim::Fault::Garbage, devsim::Fault::MissingRv, devsim::Fault::Disconnect,
                                    devsim::Fault::SplitReply};
  return i == kFaults / 2 ? devsim::Fault::NoAnswer : rotation[i % std::size(rotation)];
}

TEST(FaultsUnderLoad, OneFailingDeviceDisturbsNeitherTheOtherNorItsOwnGoodAnswers) {
  // The failing device speaks U2FHID: it answers the probe of every reopening
  // at once, so that reopenings are many and quick.
  devsim::Simulator sim(stress::twoDevices("u2fhid"));
  testing_support::ScopedWorkDir dir(kConfig);
  CK_C_INITIALIZE_ARGS args{};
  args.flags = CKF_OS_LOCKING_OK;
  testing_support::Initialized init(&args);
  ASSERT_EQ(init.rv(), CKR_OK);
  std::vector<stress::StressDevice> devices;
  std::vector<CK_SESSION_HANDLE> owners;
  ASSERT_EQ(stress::setUpDevices(sim, 2, devices, owners, kThreads * kRounds), "");
  stress::StressDevice& failing = devices[0];
  failing.faulty = true;

  // The first fault waits for the first request, so at least one exchange fails.
  sim.injectFault(failing.serial, scheduledFault(0));
  std::atomic<bool> done{false};
  std::thread injector([&] {
    for (int i = 1; i < kFaults && !done; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kFaultSpacingMs));
      sim.injectFault(failing.serial, scheduledFault(i), 1, kSplitPauseMs);
    }
  });
  const stress::StressResult result = stress::runThreads(kThreads, kRounds, devices);
  done = true;
  injector.join();

  EXPECT_TRUE(result.problems.empty()) << result.problems.size()
                                       << " failed checks, the first: " << result.problems.front();
  EXPECT_GE(result.failedExchanges, 1);
  size_t received = 0;
  EXPECT_EQ(stress::compareWithDeviceLogs(sim, devices, result, received), "");
  EXPECT_EQ(stress::sessionsOfMoreThanOneDevice(result).size(), 0u);
  for (CK_SESSION_HANDLE owner : owners) EXPECT_EQ(C_CloseSession(owner), CKR_OK);
}

}  // namespace

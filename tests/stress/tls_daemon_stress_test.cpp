// Sixteen threads share the networked daemon's device: one TLS connection
// that every exchange of every thread goes through, in turn.
#include <gtest/gtest.h>

#include "framed_simulator.h"
#include "p11.h"
#include "stress_run.h"

namespace {

constexpr int kThreads = 16;
// With a single device all 16 * 8 = 128 rounds land on it, which is the number setUpDevices() is
// given.
constexpr int kRounds = 8;

TEST(TlsDaemonStress, EveryThreadGetsItsOwnAnswers) {
  devsim::DeviceSpec spec;
  spec.serial = stress::stressSerials()[0];
  testing_support::FramedSimulator daemon(testing_support::Framing::Tls, spec);
  CK_C_INITIALIZE_ARGS args{};
  args.flags = CKF_OS_LOCKING_OK;
  testing_support::Initialized init(&args);
  ASSERT_EQ(init.rv(), CKR_OK);
  std::vector<stress::StressDevice> devices;
  std::vector<CK_SESSION_HANDLE> owners;
  ASSERT_EQ(stress::setUpDevices(daemon.sim(), 1, devices, owners, kThreads * kRounds), "");

  const stress::StressResult result = stress::runThreads(kThreads, kRounds, devices);

  // The message is only built when the check fails, so front() is not reached with an empty list.
  EXPECT_TRUE(result.problems.empty()) << result.problems.size()
                                       << " failed checks, the first: " << result.problems.front();
  size_t received = 0;
  // Compared before the owners' sessions are closed, because the threads' tally has no entries for
  // those closing requests.
  EXPECT_EQ(stress::compareWithDeviceLogs(daemon.sim(), devices, result, received), "");
  for (CK_SESSION_HANDLE owner : owners) EXPECT_EQ(C_CloseSession(owner), CKR_OK);
}

}  // namespace

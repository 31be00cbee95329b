// vexor_local_answers: how long the calls that the module answers without
// its device take while another thread of the same program waits 3 s for
// the device (u32GetTokenConfig held back by the simulator), as NSS polls
// C_GetSlotInfo from a thread of its own; and, for reference, the same calls
// with no other thread. The module is initialised with CKF_OS_LOCKING_OK, as
// NSS does. For each framing, in a process of its own (the module reads its
// configuration once per process), one after another: the calls are timed,
// so the framings do not run at once. Prints the median and the largest
// time of each call in microseconds, and whether the goal (every call beside
// the exchange under 1 ms) was met; only a set-up that fails ends the run
// with an error.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "devices.h"
#include "framed_simulator.h"
#include "p11.h"
#include "vexor_vendor.h"

namespace {

using testing_support::Framing;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kGetTokenConfig = 53;
constexpr int kSlowCallMs = 3000;
constexpr int kIdleRounds = 2000;
// Between two rounds beside the exchange, as a poller leaves the processor
// to others; a round takes a few microseconds.
constexpr auto kRoundPause = std::chrono::microseconds(200);
constexpr double kGoalMicroseconds = 1000.0;

struct TLocalCall {
  const char* name;
  std::function<CK_RV()> call;
};

std::vector<TLocalCall> localCalls() {
  return {
      {"C_GetSlotList",
       [] {
         CK_SLOT_ID slots[4];
         CK_ULONG count = 4;
         return C_GetSlotList(CK_TRUE, slots, &count);
       }},
      {"C_GetSlotInfo",
       [] {
         CK_SLOT_INFO info;
         const CK_RV rv = C_GetSlotInfo(0, &info);
         return rv == CKR_OK && (info.flags & CKF_TOKEN_PRESENT) == 0 ? CKR_TOKEN_NOT_PRESENT : rv;
       }},
      {"C_GetMechanismList",
       [] {
         CK_MECHANISM_TYPE list[64];
         CK_ULONG count = 64;
         return C_GetMechanismList(0, list, &count);
       }},
      {"C_GetMechanismInfo",
       [] {
         CK_MECHANISM_INFO info;
         return C_GetMechanismInfo(0, CKM_RSA_PKCS_KEY_PAIR_GEN, &info);
       }},
      {"C_GetInfo",
       [] {
         CK_INFO info;
         return C_GetInfo(&info);
       }},
  };
}

struct TSamples {
  std::vector<std::vector<double>> perCall;
  int failures = 0;
};

// One round: each local call once, timed in microseconds.
void vRound(const std::vector<TLocalCall>& calls, TSamples& samples) {
  for (size_t i = 0; i < calls.size(); ++i) {
    const auto start = Clock::now();
    const CK_RV rv = calls[i].call();
    samples.perCall[i].push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (rv != CKR_OK) ++samples.failures;
  }
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

double largest(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

CK_RV tokenConfig() {
  tVEXORConfig config;
  std::memset(&config, 0, sizeof config);
  config.version = 1;
  config.size = sizeof config;
  return u32GetTokenConfig(0, &config);
}

int measure(Framing framing) {
  const char* name = testing_support::framingName(framing);
  testing_support::FramedSimulator device(framing);
  devsim::Simulator& sim = device.sim();
  CK_C_INITIALIZE_ARGS args{};
  args.flags = CKF_OS_LOCKING_OK;
  testing_support::Initialized init(&args);
  if (init.rv() != CKR_OK) {
    std::fprintf(stderr, "%s: C_Initialize answered 0x%lx\n", name, static_cast<unsigned long>(init.rv()));
    return 1;
  }
  const std::vector<TLocalCall> calls = localCalls();

  TSamples idle;
  idle.perCall.resize(calls.size());
  for (int round = 0; round < kIdleRounds; ++round) vRound(calls, idle);

  TSamples beside;
  beside.perCall.resize(calls.size());
  sim.clearLogs(device.name());
  sim.delayFunction(device.name(), kGetTokenConfig, kSlowCallMs);
  std::atomic<bool> bSlowCallEnded{false};
  CK_RV slowRv = CKR_OK;
  double slowMs = 0;
  std::thread slow([&] {
    const auto start = Clock::now();
    slowRv = tokenConfig();
    slowMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    bSlowCallEnded = true;
  });
  // From when the device has the request, the other thread is in its exchange.
  const auto giveUp = Clock::now() + std::chrono::seconds(60);
  while (testing_support::requestsOf(sim, device.name(), kGetTokenConfig).empty() && Clock::now() < giveUp)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  int rounds = 0;
  while (!bSlowCallEnded) {
    vRound(calls, beside);
    ++rounds;
    std::this_thread::sleep_for(kRoundPause);
  }
  slow.join();
  sim.delayFunction(device.name(), kGetTokenConfig, 0);
  if (slowRv != CKR_OK) {
    std::fprintf(stderr, "%s: the slow call answered 0x%lx\n", name, static_cast<unsigned long>(slowRv));
    return 1;
  }

  std::printf("  %s: %d rounds during a u32GetTokenConfig of %.0f ms in another thread\n", name, rounds, slowMs);
  std::printf("    %-20s %14s %14s %16s %16s\n", "call (us)", "alone median", "alone largest", "beside median",
              "beside largest");
  bool bGoalMet = true;
  for (size_t i = 0; i < calls.size(); ++i) {
    const double worst = largest(beside.perCall[i]);
    if (worst >= kGoalMicroseconds) bGoalMet = false;
    std::printf("    %-20s %14.2f %14.2f %16.2f %16.2f\n", calls[i].name, median(idle.perCall[i]),
                largest(idle.perCall[i]), median(beside.perCall[i]), worst);
  }
  if (idle.failures + beside.failures > 0)
    std::printf("    %d calls answered other than CKR_OK with a token present\n", idle.failures + beside.failures);
  std::printf("    goal: every call beside the exchange under %.0f us: %s\n", kGoalMicroseconds,
              bGoalMet ? "met" : "not met");
  return 0;
}

}  // namespace

int main() {
  std::printf("Local answers beside another thread's %d ms device exchange (CKF_OS_LOCKING_OK)\n", kSlowCallMs);
  std::fflush(stdout);
  int status = 0;
  for (Framing framing : testing_support::allFramings()) {
    const pid_t child = fork();
    if (child == 0) {
      const int result = measure(framing);
      std::fflush(stdout);
      std::fflush(stderr);
      _exit(result);
    }
    int childStatus = 0;
    waitpid(child, &childStatus, 0);
    if (!WIFEXITED(childStatus) || WEXITSTATUS(childStatus) != 0) status = 1;
  }
  return status;
}

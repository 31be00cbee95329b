/*
 * Turns a placement name into CPU affinity. applyPlacement pins the calling thread and remembers
 * the choice in globals; a ServerPlacement reads them later and moves its thread to the server CPU
 * for its own lifetime, relying on child processes inheriting the affinity of the thread that
 * starts them. Hence applyPlacement has to run before the servers are started.
 */
#include "placement.h"

#include <stdexcept>
#include <vector>

namespace bench {
namespace {

Placement g_placement = Placement::Free;
int g_serverCpu = -1;

std::vector<int> allowedCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) throw std::runtime_error("sched_getaffinity failed");
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  return cpus;
}

void pinTo(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  if (sched_setaffinity(0, sizeof set, &set) != 0) throw std::runtime_error("sched_setaffinity failed");
}

}  // namespace

Placement placementFromName(const std::string& name) {
  if (name == "one-cpu") return Placement::OneCpu;
  if (name == "two-cpus") return Placement::TwoCpus;
  if (name == "free") return Placement::Free;
  throw std::invalid_argument("placement is one-cpu, two-cpus or free: " + name);
}

const char* placementName(Placement placement) {
  switch (placement) {
    case Placement::OneCpu: return "one-cpu";
    case Placement::TwoCpus: return "two-cpus";
    case Placement::Free: return "free";
  }
  return "?";
}

void applyPlacement(Placement placement) {
  g_placement = placement;
  if (placement == Placement::Free) return;
  // The CPUs come from the allowed set, not from zero upwards: with 3 and 5 allowed, two-cpus puts
  // the client on 3 and the servers on 5.
  const std::vector<int> cpus = allowedCpus();
  if (placement == Placement::TwoCpus) {
    if (cpus.size() < 2) throw std::runtime_error("two-cpus needs two CPUs");
    g_serverCpu = cpus[1];
  }
  pinTo(cpus[0]);
}

ServerPlacement::ServerPlacement() {
  // Under one-cpu children inherit the shared CPU anyway, and free pins nothing, so neither needs
  // a switch.
  if (g_placement != Placement::TwoCpus) return;
  if (sched_getaffinity(0, sizeof previous_, &previous_) != 0) throw std::runtime_error("sched_getaffinity failed");
  pinTo(g_serverCpu);
  changed_ = true;
}

ServerPlacement::~ServerPlacement() {
  if (changed_) sched_setaffinity(0, sizeof previous_, &previous_);
}

}  // namespace bench

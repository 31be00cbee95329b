// Which CPUs the benchmark and the servers it starts run on.
//
// Every stack here is a client and a server in two processes that wake each
// other once per request. On a virtual machine a wake-up on another CPU can
// cost tens of microseconds while one on the same CPU costs a few, and the
// scheduler chooses between the two afresh in every run, so free placement
// gives figures that jump by a factor of three from run to run. A fixed
// placement, the same for every stack, makes them repeatable.
#pragma once

#include <sched.h>

#include <string>

namespace bench {

enum class Placement {
  OneCpu,   // client and servers share one CPU: the figures are the work done
  TwoCpus,  // servers on a CPU of their own: every reply crosses CPUs
  Free,     // wherever the scheduler puts them
};

Placement placementFromName(const std::string& name);  // "one-cpu", "two-cpus", "free"
const char* placementName(Placement placement);

// Pins this process (and what it starts later) for the placement.
void applyPlacement(Placement placement);

// While it lives, processes started by this thread run where the placement
// puts servers.
class ServerPlacement {
 public:
  ServerPlacement();
  ~ServerPlacement();
  ServerPlacement(const ServerPlacement&) = delete;
  ServerPlacement& operator=(const ServerPlacement&) = delete;

 private:
  bool changed_ = false;
  cpu_set_t previous_;
};

}  // namespace bench

// The peak resident memory of a process that loaded libvexor.so and
// initialised simulated devices, against the same process without it.
#pragma once

#include <string>

namespace bench {

struct PeakMemory {
  long withoutModuleKib = 0;
  long withModuleKib = 0;
  long tokens = 0;  // found by the process with the module
  long extraKib() const { return withModuleKib - withoutModuleKib; }
};

// Runs the probe program (medians of a few runs each) in `dir`, which holds
// the module's configuration; the devices must be reachable already.
PeakMemory measurePeakMemory(const std::string& probe, const std::string& module, const std::string& dir);

}  // namespace bench

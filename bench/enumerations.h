// How often libvexor asks hidapi for the device list during one
// C_Initialize, counted by the hidapi stand-in itself.
#pragma once

#include <vector>

#include "stack.h"
#include "stages.h"

namespace bench {

struct EnumerationCount {
  int devices;
  unsigned long perInitialize;  // hid_enumerate calls of one C_Initialize
};

// One C_Initialize (and C_Finalize) through the stack with each device count.
std::vector<EnumerationCount> countEnumerations(Stages& stages, Stack& stack, const std::vector<int>& deviceCounts);

}  // namespace bench

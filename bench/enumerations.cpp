#include "enumerations.h"

#include "hidsim_counters.h"
#include "pkcs11_module.h"

namespace bench {

std::vector<EnumerationCount> countEnumerations(Stages& stages, Stack& stack, const std::vector<int>& deviceCounts) {
  std::vector<EnumerationCount> counts;
  for (int devices : deviceCounts) {
    stages.enter(stack, devices);
    CK_FUNCTION_LIST* p11 = stack.functions();
    // Read after the stage is entered, so enumerations made while setting it up are left out;
    // C_Finalize falls outside the count too.
    const unsigned long before = hidsim_enumerations();
    check(p11->C_Initialize(nullptr), "C_Initialize");
    const unsigned long during = hidsim_enumerations() - before;
    check(p11->C_Finalize(nullptr), "C_Finalize");
    counts.push_back({devices, during});
  }
  stages.leave();
  return counts;
}

}  // namespace bench

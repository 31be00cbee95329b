// The table of medians and ratios, and the goals they are measured against.
#pragma once

#include <optional>
#include <ostream>
#include <vector>

#include "enumerations.h"
#include "peak_memory.h"
#include "results.h"

namespace bench {

void printSummary(std::ostream& out, const Results& results, const std::optional<PeakMemory>& memory,
                  const std::vector<EnumerationCount>& enumerations);

}  // namespace bench

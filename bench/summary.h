// The table of medians and ratios, and the goals they are measured against.
#pragma once

#include <optional>
#include <ostream>

#include "figures.h"
#include "peak_memory.h"

namespace bench {

void printSummary(std::ostream& out, const Figures& figures, const std::optional<PeakMemory>& memory);

}  // namespace bench

// Google Benchmark's console output, and the figures kept for the summary.
#pragma once

#include <benchmark/benchmark.h>

#include "figures.h"

namespace bench {

class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override;
  const Figures& figures() const { return figures_; }

 private:
  Figures figures_;
};

}  // namespace bench

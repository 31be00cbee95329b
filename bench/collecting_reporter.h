// Google Benchmark's console output, keeping the errors for the summary.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>

namespace bench {

class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override;
  // Benchmark name to the reason it failed.
  const std::map<std::string, std::string>& errors() const { return errors_; }

 private:
  std::map<std::string, std::string> errors_;
};

}  // namespace bench

// Google Benchmark's own display of the runs, keeping the errors for the summary.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace bench {

// Hands every report to the display that Google Benchmark's flags choose
// (CreateDefaultDisplayReporter): its format, and colour only as
// --benchmark_color says (by default: when the output is a terminal). Made
// after benchmark::Initialize, which reads the flags.
class CollectingReporter : public benchmark::BenchmarkReporter {
 public:
  CollectingReporter();
  bool ReportContext(const Context& context) override;
  void ReportRuns(const std::vector<Run>& runs) override;
  void Finalize() override;
  // Benchmark name to the reason it failed.
  const std::map<std::string, std::string>& errors() const { return errors_; }

 private:
  benchmark::BenchmarkReporter* display_;  // Google Benchmark's, kept for the process: not ours to delete
  std::map<std::string, std::string> errors_;
};

}  // namespace bench

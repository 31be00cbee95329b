// What a run found: median call times from the sample store, and the
// benchmarks that failed.
#pragma once

#include <map>
#include <string>

#include "sample_store.h"

namespace bench {

class Results {
 public:
  Results(const SampleStore& samples, const std::map<std::string, std::string>& errors)
      : samples_(samples), errors_(errors) {}

  // Median microseconds of one call; negative when there is none.
  double median(const std::string& operation, const std::string& stack) const;
  // Of C_Initialize alone, for the init_finalize benchmarks.
  double initializeMedian(const std::string& operation, const std::string& stack) const;
  // Why the benchmark failed; empty when it did not.
  std::string error(const std::string& operation, const std::string& stack) const;
  bool ran(const std::string& operation, const std::string& stack) const;

 private:
  double medianOf(const std::string& key) const;

  const SampleStore& samples_;
  const std::map<std::string, std::string>& errors_;
};

}  // namespace bench

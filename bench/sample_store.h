// The call times of every benchmark of a run, by benchmark name, gathered
// over all its repetitions: the figures are medians over all of them.
#pragma once

#include <map>
#include <string>

#include "samples.h"

namespace bench {

class SampleStore {
 public:
  Samples& operator[](const std::string& name) { return samples_[name]; }
  // Null when the benchmark took no samples.
  const Samples* find(const std::string& name) const {
    auto found = samples_.find(name);
    return found == samples_.end() || found->second.empty() ? nullptr : &found->second;
  }

 private:
  std::map<std::string, Samples> samples_;
};

}  // namespace bench

// The results of a run, by operation and stack, in the order they came.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace bench {

struct Figure {
  std::map<std::string, double> counters;  // kMedian and the like
  std::string error;                       // empty when the benchmark ran
};

class Figures {
 public:
  void add(const std::string& operation, const std::string& stack, Figure figure);
  const Figure* find(const std::string& operation, const std::string& stack) const;
  // A counter of a benchmark that ran; negative when there is none.
  double value(const std::string& operation, const std::string& stack, const std::string& counter) const;
  const std::vector<std::string>& operations() const { return operations_; }

 private:
  std::vector<std::string> operations_;
  std::map<std::pair<std::string, std::string>, Figure> figures_;
};

}  // namespace bench

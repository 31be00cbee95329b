// Times of single calls within one benchmark; figures are their medians, so
// that a stray slow call (a reconnect, the scheduler) does not move them.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

namespace bench {

class Samples {
 public:
  using Clock = std::chrono::steady_clock;

  void add(Clock::duration time) { times_.push_back(time); }
  bool empty() const { return times_.empty(); }

  double medianMicroseconds() const {
    if (times_.empty()) return 0;
    std::vector<Clock::duration> sorted = times_;
    const size_t middle = sorted.size() / 2;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(middle), sorted.end());
    double median = micros(sorted[middle]);
    if (sorted.size() % 2 == 0) {
      const auto below = *std::max_element(sorted.begin(), sorted.begin() + static_cast<long>(middle));
      median = (median + micros(below)) / 2;
    }
    return median;
  }

 private:
  static double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

  std::vector<Clock::duration> times_;
};

}  // namespace bench

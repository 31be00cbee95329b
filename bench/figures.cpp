/*
 * Keeps figures in a map for lookup and operation names in a separate list, because the map would
 * sort them.
 */
#include "figures.h"

#include <algorithm>

namespace bench {

void Figures::add(const std::string& operation, const std::string& stack, Figure figure) {
  if (std::find(operations_.begin(), operations_.end(), operation) == operations_.end())
    operations_.push_back(operation);
  // A second figure for the same operation and stack replaces the first.
  figures_[{operation, stack}] = std::move(figure);
}

const Figure* Figures::find(const std::string& operation, const std::string& stack) const {
  auto found = figures_.find({operation, stack});
  return found == figures_.end() ? nullptr : &found->second;
}

double Figures::value(const std::string& operation, const std::string& stack, const std::string& counter) const {
  const Figure* figure = find(operation, stack);
  // -1 stands for a missing figure, a failed benchmark and an absent counter alike.
  if (figure == nullptr || !figure->error.empty()) return -1;
  auto found = figure->counters.find(counter);
  return found == figure->counters.end() ? -1 : found->second;
}

}  // namespace bench

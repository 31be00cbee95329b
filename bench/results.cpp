/*
 * Looks figures up under "operation/stack" in the sample store and in the map of errors. A
 * recorded error outranks samples: a benchmark that failed after some timed calls still yields -1.
 */
#include "results.h"

#include "operations.h"

namespace bench {
namespace {

std::string key(const std::string& operation, const std::string& stack) { return operation + "/" + stack; }

}  // namespace

double Results::medianOf(const std::string& name) const {
  const Samples* samples = samples_.find(name);
  // The store returns null for a name without samples too, so "no samples" comes out as -1 and not
  // as a median of 0.
  return samples == nullptr ? -1 : samples->medianMicroseconds();
}

double Results::median(const std::string& operation, const std::string& stack) const {
  return error(operation, stack).empty() ? medianOf(key(operation, stack)) : -1;
}

double Results::initializeMedian(const std::string& operation, const std::string& stack) const {
  return error(operation, stack).empty() ? medianOf(initializeKey(key(operation, stack))) : -1;
}

std::string Results::error(const std::string& operation, const std::string& stack) const {
  auto found = errors_.find(key(operation, stack));
  return found == errors_.end() ? std::string() : found->second;
}

bool Results::ran(const std::string& operation, const std::string& stack) const {
  // A failed benchmark counts as run, so that its error can be reported.
  return !error(operation, stack).empty() || samples_.find(key(operation, stack)) != nullptr;
}

}  // namespace bench

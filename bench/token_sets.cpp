/*
 * Caches token directories in a map keyed by token count, with 0 kept for the shared token, and
 * builds each on first request. Returned references stay valid as the map grows, because its nodes
 * do not move.
 */
#include "token_sets.h"

#include <vector>

namespace bench {

const TokenDirectory& TokenSets::shared() {
  auto found = made_.find(0);
  if (found == made_.end()) found = made_.emplace(0, makeSharedToken(softhsm_, root_ + "/shared")).first;
  return found->second;
}

// Pass at least 1, as 0 is the shared token's key. plain(2) makes plain-1 and plain-2.
const TokenDirectory& TokenSets::plain(int count) {
  auto found = made_.find(count);
  if (found == made_.end()) {
    std::vector<std::string> labels;
    for (int i = 1; i <= count; ++i) labels.push_back("plain-" + std::to_string(i));
    found = made_.emplace(count, makeTokens(softhsm_, root_ + "/plain-" + std::to_string(count), labels)).first;
  }
  return found->second;
}

}  // namespace bench

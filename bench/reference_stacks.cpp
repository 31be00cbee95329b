/*
 * Replaces the p11-kit server, ending the old one first because both use the same socket path.
 */
#include "reference_stacks.h"

namespace bench {

void P11KitStack::reach(int devices) {
  server_.reset();
  server_ = std::make_unique<P11KitServer>(socketPath_, tokens_.plain(devices), softhsmLibrary_);
}

}  // namespace bench

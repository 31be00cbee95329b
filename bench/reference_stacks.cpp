#include "reference_stacks.h"

#include <stdlib.h>

namespace bench {

void SoftHsmStack::reach(int devices) { useTokens(devices == 0 ? tokens_.shared() : tokens_.plain(devices)); }

P11KitStack::P11KitStack(const std::string& clientModule, std::string softhsmLibrary, TokenSets& tokens,
                         std::string socketPath)
    : softhsmLibrary_(std::move(softhsmLibrary)), tokens_(tokens), socketPath_(std::move(socketPath)) {
  // Every server listens at the same address, so the client may read it
  // whenever it likes.
  ::setenv("P11_KIT_SERVER_ADDRESS", ("unix:path=" + socketPath_).c_str(), 1);
  client_ = std::make_unique<Pkcs11Module>(clientModule);
}

void P11KitStack::reach(int devices) {
  server_.reset();
  server_ = std::make_unique<P11KitServer>(socketPath_, devices == 0 ? tokens_.shared() : tokens_.plain(devices),
                                           softhsmLibrary_);
}

}  // namespace bench

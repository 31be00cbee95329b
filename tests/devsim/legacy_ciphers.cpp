#include "legacy_ciphers.h"

#include <openssl/provider.h>

#include <mutex>
#include <stdexcept>

namespace devsim {

void offerLegacyCiphers() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Loading a provider by name stops OpenSSL from loading the default one
    // by itself, so both are loaded here; they stay for the process's life.
    if (OSSL_PROVIDER_load(nullptr, "default") == nullptr || OSSL_PROVIDER_load(nullptr, "legacy") == nullptr)
      throw std::runtime_error("OpenSSL's default and legacy providers cannot be loaded");
  });
}

}  // namespace devsim

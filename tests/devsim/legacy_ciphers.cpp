#include "legacy_ciphers.h"

#include <openssl/provider.h>

#include <stdexcept>

namespace devsim {
namespace {

// Loading a provider by name stops OpenSSL from loading the default one by
// itself, so both are loaded. They are let go when the program ends, before
// OpenSSL's own clean-up at exit, which then frees them (else the leak
// check of a sanitized build reports what they hold).
struct LoadedProviders {
  LoadedProviders() : defaults(OSSL_PROVIDER_load(nullptr, "default")), legacy(OSSL_PROVIDER_load(nullptr, "legacy")) {
    if (defaults == nullptr || legacy == nullptr) {
      unload();
      throw std::runtime_error("OpenSSL's default and legacy providers cannot be loaded");
    }
  }
  ~LoadedProviders() { unload(); }
  LoadedProviders(const LoadedProviders&) = delete;
  LoadedProviders& operator=(const LoadedProviders&) = delete;

  void unload() {
    if (legacy != nullptr) OSSL_PROVIDER_unload(legacy);
    if (defaults != nullptr) OSSL_PROVIDER_unload(defaults);
    legacy = defaults = nullptr;
  }

  OSSL_PROVIDER* defaults;
  OSSL_PROVIDER* legacy;
};

}  // namespace

void offerLegacyCiphers() { static LoadedProviders providers; }

}  // namespace devsim

#include "secret_wipe.h"

#include <mbedtls/platform_util.h>

namespace calder {

void vWipeBytes(void* data, size_t length) {
  if (data != nullptr && length != 0) mbedtls_platform_zeroize(data, length);
}

void vWipeSecret(std::string& secret) {
  // Grown to its capacity without a new buffer, so that every byte of it
  // may be written.
  secret.resize(secret.capacity());
  vWipeBytes(secret.data(), secret.size());
  secret.clear();
}

void vWipeSecret(std::vector<unsigned char>& secret) {
  secret.resize(secret.capacity());
  vWipeBytes(secret.data(), secret.size());
  secret.clear();
}

void vReplaceSecret(std::string& holder, const std::string& value) {
  vWipeSecret(holder);
  holder = value;
}

}  // namespace calder

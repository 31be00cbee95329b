#include "secretwipe.h"

#include <openssl/crypto.h>

void vWipeSecret(std::string& secret) {
  // OPENSSL_cleanse is a store the compiler may not drop as dead.
  OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
}

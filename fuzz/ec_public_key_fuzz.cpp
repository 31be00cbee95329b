// The EC public-key reader fed the raw attribute values a module returns:
// CKA_EC_PARAMS (the first byte gives its length) and CKA_EC_POINT (the
// rest), each in a buffer of exactly its size.
#include <mbedtls/pk.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cryptoutils/cryptoutils.h"
#include "cryptoutils/ec_public_key.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t paramsLength = data[0] < size - 1 ? data[0] : size - 1;
  std::vector<unsigned char> params(data + 1, data + 1 + paramsLength);
  std::vector<unsigned char> point(data + 1 + paramsLength, data + size);
  params.shrink_to_fit();
  point.shrink_to_fit();
  mbedtls_ecp_group_id curve = curveFromECParams(params.data(), params.size());
  if (curve == MBEDTLS_ECP_DP_NONE) return 0;
  mbedtls_pk_context key;
  mbedtls_pk_init(&key);
  if (bSetUpECKey(&key, curve)) bLoadECPublicKeyDER(mbedtls_pk_ec(key), point.data(), point.size());
  mbedtls_pk_free(&key);
  return 0;
}

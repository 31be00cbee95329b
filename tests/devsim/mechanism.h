// The mechanism of a request (field 3, pbMechanism) rebuilt as a CK_MECHANISM
// for the token. OAEP and ECDH1 parameters come structured (fields 4 and 5)
// and are rebuilt with their 32-bit numbers widened. Parameter structures
// that hold pointers come in the module's carried form (each pointer
// replaced by the offset of its data within the parameter bytes, 0 for
// none, the data appended) and get real pointers again. Any other parameter
// is the caller's bytes as they are.
#pragma once

#include <p11-kit/pkcs11.h>

#include <cstdint>
#include <vector>

#include "handler_api.h"

namespace devsim {

class DecodedMechanism {
 public:
  // BadRequest when field 3 is missing or malformed.
  explicit DecodedMechanism(const Request& request);
  DecodedMechanism(const DecodedMechanism&) = delete;
  DecodedMechanism& operator=(const DecodedMechanism&) = delete;

  CK_MECHANISM* get() { return &mechanism_; }

 private:
  void rebuildOaep(const Message& oaep);
  void rebuildEcdh1(const Message& ecdh1);
  void rebuildCarried(size_t structureSize, const std::vector<std::pair<size_t, size_t>>& pointers);

  CK_MECHANISM mechanism_{};
  std::vector<uint8_t> bytes_;  // the parameter bytes the token reads
  std::vector<uint8_t> data1_, data2_;
  CK_RSA_PKCS_OAEP_PARAMS oaep_{};
  CK_ECDH1_DERIVE_PARAMS ecdh1_{};
};

}  // namespace devsim

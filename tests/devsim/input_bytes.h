// A byte field of a request as the token takes it.
#pragma once

#include <p11-kit/pkcs11.h>

#include <string>
#include <vector>

#include "handler_api.h"

namespace devsim {

// A byte field of the request as the token takes it: an empty field still
// gives a valid pointer (the caller had a buffer), an absent one null.
class InputBytes {
 public:
  InputBytes(const Request& request, uint32_t tag, bool required) {
    if (auto bytes = request.optionalBytes(tag)) {
      bytes_ = std::move(*bytes);
      bytes_.reserve(1);
      present_ = true;
    } else if (required) {
      throw BadRequest("request lacks field " + std::to_string(tag));
    }
  }
  CK_BYTE_PTR data() { return present_ ? bytes_.data() : nullptr; }
  CK_ULONG size() const { return bytes_.size(); }

 private:
  std::vector<uint8_t> bytes_;
  bool present_ = false;
};

}  // namespace devsim

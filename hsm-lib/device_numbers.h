#pragma once

// Numbers cross the device protocol as 32 bits. A device that does not
// reveal one sends all 32 bits set, which on a host with a 64-bit CK_ULONG
// is PKCS#11's CK_UNAVAILABLE_INFORMATION only once widened as such.
#include <cstdint>

#include "cryptoki.h"

inline constexpr uint32_t kUnavailable32 = 0xFFFFFFFF;

inline CK_ULONG ulFromDevice(uint32_t value) {
  return value == kUnavailable32 ? CK_UNAVAILABLE_INFORMATION : static_cast<CK_ULONG>(value);
}

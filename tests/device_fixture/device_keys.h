// Keys made on the simulated device through the module, and reading their
// attributes back, for tests that need a key rather than test making one.
#pragma once

#include <p11-kit/pkcs11.h>

#include <cstdint>
#include <string>
#include <vector>

namespace device_testing {

using Bytes = std::vector<uint8_t>;

struct KeyPair {
  CK_OBJECT_HANDLE publicKey = CK_INVALID_HANDLE;
  CK_OBJECT_HANDLE privateKey = CK_INVALID_HANDLE;
};

// DER encodings of the named curves' object identifiers (CKA_EC_PARAMS).
extern const Bytes kP256;
extern const Bytes kP384;

Bytes bytesOf(const std::string& text);

// A session secret key with a known value: usable for encryption, wrapping,
// signing (MAC) and derivation, readable.
CK_OBJECT_HANDLE createSecretKey(CK_SESSION_HANDLE session, CK_KEY_TYPE keyType, const Bytes& value);

KeyPair generateRsaPair(CK_SESSION_HANDLE session, CK_ULONG bits);
KeyPair generateEcPair(CK_SESSION_HANDLE session, const Bytes& curve);
// DSA domain parameters (big-endian, as CKA_PRIME, CKA_SUBPRIME, CKA_BASE).
struct DsaDomain {
  Bytes prime, subprime, base;
};
KeyPair generateDsaPair(CK_SESSION_HANDLE session, const DsaDomain& domain);

// A value read the PKCS#11 way: size first, then the bytes. Empty when the
// attribute cannot be read.
Bytes attribute(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type);
CK_ULONG ulongAttribute(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type);

}  // namespace device_testing

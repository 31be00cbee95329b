// An EC P-256 key pair and a self-signed certificate for it, in the forms a
// PKCS#11 token stores them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct EcIdentity {
  std::vector<uint8_t> ecParams;     // DER OID of prime256v1 (CKA_EC_PARAMS)
  std::vector<uint8_t> ecPoint;      // DER OCTET STRING of the uncompressed point (CKA_EC_POINT)
  std::vector<uint8_t> privateValue;  // the 32-byte scalar (CKA_VALUE of the private key)
  std::vector<uint8_t> certificate;  // DER X.509 certificate
  std::vector<uint8_t> subject;      // DER name of subject and issuer
};

// A fresh key pair and a certificate with that common name.
EcIdentity makeEcIdentity(const std::string& commonName);

}  // namespace bench

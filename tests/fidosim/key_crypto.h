// The authenticator's side of ClientPIN protocol 1: its P-256 key agreement
// key, the shared secret, and the AES, HMAC and SHA-256 around the PINs.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace fidosim {

using TBytes = std::vector<uint8_t>;

class CKeyAgreement {
 public:
  CKeyAgreement();
  // A fresh key: the platform's secrets from before are of no use any more.
  void renew();
  // The public point's affine coordinates, 32 bytes each.
  void publicPoint(TBytes& x, TBytes& y) const;
  // SHA-256 of the x coordinate of the ECDH point with the platform's key;
  // empty when (x, y) is not a point of the curve.
  TBytes sharedSecret(const TBytes& x, const TBytes& y) const;

 private:
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> m_pKey;
};

TBytes sha256(const TBytes& data);
TBytes hmacSha256(const TBytes& key, const TBytes& data);
// AES-256-CBC with a zero IV and no padding; false unless the input is whole
// blocks.
bool aes256Cbc(bool bEncrypt, const TBytes& key, const TBytes& in, TBytes& out);
TBytes randomBytes(size_t length);

}  // namespace fidosim

/*
 * Does the key's cryptography with OpenSSL. CKeyAgreement holds one P-256 key pair: publicPoint()
 * gives the half the platform needs, and sharedSecret() combines the platform's point with the
 * private half into 32 bytes, the size aes256Cbc() wants as its key. After renew() a secret agreed
 * with the earlier point no longer matches. Unusable input is reported by an empty or false
 * result, failed key or random generation by an exception.
 */
#include "key_crypto.h"

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <stdexcept>

namespace fidosim {

namespace {

using TPkeyContext = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

// Padded to 32 bytes because a coordinate may start with zeros, which a plain conversion would
// drop: the value 1 becomes 31 zero bytes and 01. Empty on failure.
TBytes coordinate(const EVP_PKEY* pKey, const char* name) {
  BIGNUM* pValue = nullptr;
  TBytes out(32);
  if (EVP_PKEY_get_bn_param(pKey, name, &pValue) != 1 || BN_bn2binpad(pValue, out.data(), 32) != 32) out.clear();
  BN_free(pValue);
  return out;
}

// Joins the coordinates into the 65-byte uncompressed form 04, x, y. OpenSSL checks on import that
// the point lies on the curve; nullptr if not. The caller owns the result.
EVP_PKEY* importPoint(const TBytes& x, const TBytes& y) {
  if (x.size() != 32 || y.size() != 32) return nullptr;
  TBytes point{0x04};
  point.insert(point.end(), x.begin(), x.end());
  point.insert(point.end(), y.begin(), y.end());
  char group[] = "prime256v1";
  // The parameters only point into group and point, so both must live until EVP_PKEY_fromdata() is
  // done.
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
                         OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()),
                         OSSL_PARAM_construct_end()};
  TPkeyContext pContext(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr), EVP_PKEY_CTX_free);
  EVP_PKEY* pPeer = nullptr;
  if (!pContext || EVP_PKEY_fromdata_init(pContext.get()) != 1 ||
      EVP_PKEY_fromdata(pContext.get(), &pPeer, EVP_PKEY_PUBLIC_KEY, params) != 1)
    return nullptr;
  return pPeer;
}

}  // namespace

CKeyAgreement::CKeyAgreement() : m_pKey(nullptr, EVP_PKEY_free) { renew(); }

void CKeyAgreement::renew() {
  m_pKey.reset(EVP_EC_gen("P-256"));
  if (!m_pKey) throw std::runtime_error("P-256 key generation failed");
}

void CKeyAgreement::publicPoint(TBytes& x, TBytes& y) const {
  x = coordinate(m_pKey.get(), OSSL_PKEY_PARAM_EC_PUB_X);
  y = coordinate(m_pKey.get(), OSSL_PKEY_PARAM_EC_PUB_Y);
}

TBytes CKeyAgreement::sharedSecret(const TBytes& x, const TBytes& y) const {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pPeer(importPoint(x, y), EVP_PKEY_free);
  TPkeyContext pContext(EVP_PKEY_CTX_new(m_pKey.get(), nullptr), EVP_PKEY_CTX_free);
  TBytes shared(32);
  // Goes in as the room in the buffer and comes back as the length written.
  size_t length = shared.size();
  if (!pPeer || !pContext || EVP_PKEY_derive_init(pContext.get()) != 1 ||
      EVP_PKEY_derive_set_peer(pContext.get(), pPeer.get()) != 1 ||
      EVP_PKEY_derive(pContext.get(), shared.data(), &length) != 1 || length != 32)
    return {};
  return sha256(shared);
}

TBytes sha256(const TBytes& data) {
  TBytes digest(SHA256_DIGEST_LENGTH);
  SHA256(data.data(), data.size(), digest.data());
  return digest;
}

// Returns all 32 bytes; protocol 1 sends only the first 16 as pinAuth.
TBytes hmacSha256(const TBytes& key, const TBytes& data) {
  TBytes mac(SHA256_DIGEST_LENGTH);
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), mac.data(), &length);
  return mac;
}

bool aes256Cbc(bool bEncrypt, const TBytes& key, const TBytes& in, TBytes& out) {
  if (key.size() != 32 || in.empty() || in.size() % 16 != 0) return false;
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> pContext(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  const unsigned char iv[16] = {};
  // in and out must be different vectors, as this overwrites out before the input is read.
  out.assign(in.size(), 0);
  int iWritten = 0;
  return pContext &&
         EVP_CipherInit_ex(pContext.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv, bEncrypt ? 1 : 0) == 1 &&
         EVP_CIPHER_CTX_set_padding(pContext.get(), 0) == 1 &&
         EVP_CipherUpdate(pContext.get(), out.data(), &iWritten, in.data(), static_cast<int>(in.size())) == 1 &&
         static_cast<size_t>(iWritten) == in.size();
}

TBytes randomBytes(size_t length) {
  TBytes out(length);
  if (RAND_bytes(out.data(), static_cast<int>(length)) != 1) throw std::runtime_error("no random bytes");
  return out;
}

}  // namespace fidosim

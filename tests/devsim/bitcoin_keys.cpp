/*
 * Derives secp256k1 private scalars with HMAC and computes public keys and ECDSA signatures from
 * them. The 32 bytes that privateKey returns are what publicKey and sign take; nothing is kept
 * between calls, so the same seed and path give the same key again. OpenSSL objects are held by
 * owning pointers, which release them also when check turns a failed step into a
 * std::runtime_error.
 */
#include "bitcoin_keys.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace devsim::bitcoin {
namespace {

// The free function is part of the type, so the owning pointers need no deleter argument. Number
// uses BN_clear_free, which wipes the value before releasing it, because some of these numbers are
// private scalars.
template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using Group = std::unique_ptr<EC_GROUP, Deleter<EC_GROUP, EC_GROUP_free>>;
using Point = std::unique_ptr<EC_POINT, Deleter<EC_POINT, EC_POINT_free>>;
using Number = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_clear_free>>;
using NumberContext = std::unique_ptr<BN_CTX, Deleter<BN_CTX, BN_CTX_free>>;
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using KeyContext = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using ParamBuilder = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using Params = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM, OSSL_PARAM_free>>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("bitcoin key: ") + what);
}

Group curve() {
  Group group(EC_GROUP_new_by_curve_name(NID_secp256k1));
  check(group != nullptr, "no secp256k1");
  return group;
}

// An HMAC output taken as a number modulo the curve order, as 32 bytes.
std::vector<uint8_t> scalarFrom(const EVP_MD* md, const void* key, int keyLength, const std::vector<uint8_t>& data) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int macLength = 0;
  check(HMAC(md, key, keyLength, data.data(), data.size(), mac, &macLength) != nullptr, "HMAC");
  Group group = curve();
  // Takes the first 32 bytes of the MAC, so md must produce at least that many. Of a 64-byte
  // SHA-512 result the second half is dropped; a SHA-256 result is used whole.
  Number value(BN_bin2bn(mac, 32, nullptr));
  NumberContext context(BN_CTX_new());
  // A 32-byte number can be as large as the curve order or larger, so it is reduced to a valid
  // scalar.
  check(value && context && BN_nnmod(value.get(), value.get(), EC_GROUP_get0_order(group.get()), context.get()),
        "reduction");
  // Zero is no usable private key, since its public point would be the point at infinity.
  check(!BN_is_zero(value.get()), "zero key");
  std::vector<uint8_t> out(32);
  // Pads with leading zeros to a fixed width: the value 1 becomes 31 zero bytes and 0x01.
  check(BN_bn2binpad(value.get(), out.data(), 32) == 32, "encoding");
  return out;
}

Point publicPoint(const EC_GROUP* group, const std::vector<uint8_t>& privateScalar) {
  Number secret(BN_bin2bn(privateScalar.data(), static_cast<int>(privateScalar.size()), nullptr));
  Point point(EC_POINT_new(group));
  NumberContext context(BN_CTX_new());
  // The scalar goes in the generator's place and the second point is null, so the result is the
  // secret times the generator.
  check(secret && point && context &&
            EC_POINT_mul(group, point.get(), secret.get(), nullptr, nullptr, context.get()),
        "public point");
  return point;
}

std::vector<uint8_t> encodePoint(const EC_GROUP* group, const EC_POINT* point, point_conversion_form_t form) {
  NumberContext context(BN_CTX_new());
  // Without a buffer the call returns the length needed, 33 bytes compressed or 65 uncompressed on
  // this curve, and 0 on failure.
  const size_t length = EC_POINT_point2oct(group, point, form, nullptr, 0, context.get());
  std::vector<uint8_t> out(length);
  check(length > 0 && EC_POINT_point2oct(group, point, form, out.data(), length, context.get()) == length,
        "point encoding");
  return out;
}

}  // namespace

std::vector<uint8_t> privateKey(const std::vector<uint8_t>& seed, const std::vector<uint8_t>& path) {
  static const char kSeedKey[] = "Bitcoin seed";
  // The label is the HMAC key and the seed the data. Subtracting 1 leaves out the terminating
  // zero, so 12 bytes are used.
  const std::vector<uint8_t> master = scalarFrom(EVP_sha512(), kSeedKey, sizeof kSeedKey - 1, seed);
  if (path.empty()) return master;
  // The whole path goes into one HMAC keyed by the master scalar, not one step per path element.
  // The key of a longer path is therefore not derived from that of its prefix.
  return scalarFrom(EVP_sha256(), master.data(), static_cast<int>(master.size()), path);
}

std::vector<uint8_t> publicKey(const std::vector<uint8_t>& privateScalar) {
  Group group = curve();
  Point point = publicPoint(group.get(), privateScalar);
  return encodePoint(group.get(), point.get(), POINT_CONVERSION_COMPRESSED);
}

std::vector<uint8_t> sign(const std::vector<uint8_t>& privateScalar, const std::vector<uint8_t>& hash) {
  Group group = curve();
  Point point = publicPoint(group.get(), privateScalar);
  const std::vector<uint8_t> publicOctets = encodePoint(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED);
  Number secret(BN_bin2bn(privateScalar.data(), static_cast<int>(privateScalar.size()), nullptr));

  ParamBuilder builder(OSSL_PARAM_BLD_new());
  // The builder only refers to the secret and the public octets until OSSL_PARAM_BLD_to_param
  // copies them, so both have to live until then.
  check(builder && secret &&
            OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, "secp256k1", 0) &&
            OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, secret.get()) &&
            OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, publicOctets.data(),
                                             publicOctets.size()),
        "key parameters");
  Params params(OSSL_PARAM_BLD_to_param(builder.get()));
  KeyContext fromData(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* raw = nullptr;
  check(params && fromData && EVP_PKEY_fromdata_init(fromData.get()) > 0 &&
            EVP_PKEY_fromdata(fromData.get(), &raw, EVP_PKEY_KEYPAIR, params.get()) > 0,
        "key");
  Key key(raw);

  KeyContext signing(EVP_PKEY_CTX_new(key.get(), nullptr));
  size_t length = 0;
  // The hash is signed as given, with no further hashing. This first call only asks for the
  // largest signature size.
  check(signing && EVP_PKEY_sign_init(signing.get()) > 0 &&
            EVP_PKEY_sign(signing.get(), nullptr, &length, hash.data(), hash.size()) > 0,
        "signature size");
  std::vector<uint8_t> signature(length);
  check(EVP_PKEY_sign(signing.get(), signature.data(), &length, hash.data(), hash.size()) > 0, "signature");
  // DER drops needless leading zeros, so the signature can be shorter than the size reserved, for
  // example 70 bytes of 72. ECDSA normally draws a random number for each signature, so signing
  // the same hash twice gives different bytes although the key is deterministic.
  signature.resize(length);
  return signature;
}

}  // namespace devsim::bitcoin

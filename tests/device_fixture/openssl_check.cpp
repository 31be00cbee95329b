/*
 * Recomputes with OpenSSL what a device did, so that a test can compare the two. Public keys are
 * rebuilt from attributes read through the session, as OSSL_PARAM arrays that fromParams turns
 * into a Pkey. Signature checks all end in verifyDigestSignature; ECDSA and DSA signatures pass
 * through derOfRs first. The library context of withLegacyCiphers is the one thing kept between
 * calls. Failures show in different ways: a null Pkey, false from a verification, empty bytes from
 * rsaEncryptPkcs1 and ecdhSecret, an exception from dsaDomain, digestOf, hmacOf and encryptWith.
 */
#include "openssl_check.h"

#include <openssl/core_names.h>
#include <openssl/dsa.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/hmac.h>
#include <openssl/objects.h>
#include <openssl/param_build.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <stdexcept>

namespace device_testing {
namespace {

// Imports the public part only. The result is null when OpenSSL rejects the type or the
// parameters; params stays the caller's to free.
Pkey fromParams(const char* type, OSSL_PARAM* params) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr);
  EVP_PKEY* key = nullptr;
  if (ctx == nullptr || EVP_PKEY_fromdata_init(ctx) <= 0 ||
      EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params) <= 0)
    key = nullptr;
  EVP_PKEY_CTX_free(ctx);
  return Pkey(key);
}

// The curve's short name from the DER object identifier of CKA_EC_PARAMS.
std::string curveName(const Bytes& params) {
  // d2i functions advance the pointer they are given past what they read, so they get a copy.
  const unsigned char* at = params.data();
  ASN1_OBJECT* oid = d2i_ASN1_OBJECT(nullptr, &at, static_cast<long>(params.size()));
  if (oid == nullptr) return {};
  // The P-256 identifier gives "prime256v1". An identifier OpenSSL does not know gives "UNDEF",
  // not an empty name, and the import in fromParams then fails.
  std::string name = OBJ_nid2sn(OBJ_obj2nid(oid));
  ASN1_OBJECT_free(oid);
  return name;
}

// OpenSSL 3 keeps single DES in its legacy provider: a library context of
// this program's own offers it beside the default ciphers, and the global
// context stays as the module under test finds it.
OSSL_LIB_CTX* withLegacyCiphers() {
  // Built once, on first use, and kept for the life of the process. If the lambda throws, the
  // static stays uninitialised and the next call tries again.
  static OSSL_LIB_CTX* const context = [] {
    OSSL_LIB_CTX* made = OSSL_LIB_CTX_new();
    // Loading a provider explicitly turns off the automatic fallback to the default one, so with
    // "legacy" alone the AES ciphers would not be found.
    if (made == nullptr || OSSL_PROVIDER_load(made, "default") == nullptr ||
        OSSL_PROVIDER_load(made, "legacy") == nullptr)
      throw std::runtime_error("OpenSSL's default and legacy providers cannot be loaded");
    return made;
  }();
  return context;
}

// CKA_EC_POINT is the point wrapped in a DER OCTET STRING.
Bytes unwrapOctetString(const Bytes& der) {
  const unsigned char* at = der.data();
  ASN1_OCTET_STRING* octets = d2i_ASN1_OCTET_STRING(nullptr, &at, static_cast<long>(der.size()));
  // Bytes that do not parse as an OCTET STRING are passed on as they are.
  if (octets == nullptr) return der;
  // For P-256 the 67 bytes 04 41 ... become the 65 bytes of the point: tag and length are gone.
  Bytes point(octets->data, octets->data + octets->length);
  ASN1_OCTET_STRING_free(octets);
  return point;
}

// Takes the message, not its digest, and hashes it here. The type of the key selects the
// algorithm, so the signature must already be in OpenSSL's form for it: plain bytes for RSA, DER
// for ECDSA and DSA. pss makes sense for RSA keys only.
bool verifyDigestSignature(EVP_PKEY* key, const std::string& digest, const Bytes& data, const Bytes& signature,
                           bool pss) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = nullptr;
  bool ok = EVP_DigestVerifyInit_ex(ctx, &pctx, digest.c_str(), nullptr, nullptr, key, nullptr) == 1;
  // The padding can be set only after the init call has created pctx. Left alone, an RSA key
  // verifies with PKCS#1 v1.5. pctx belongs to ctx and is freed with it.
  if (ok && pss) {
    ok = EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) == 1 &&
         EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST) == 1;
  }
  // A wrong signature gives 0 and other errors may give a negative number, hence the comparison
  // with 1.
  ok = ok && EVP_DigestVerify(ctx, signature.data(), signature.size(), data.data(), data.size()) == 1;
  EVP_MD_CTX_free(ctx);
  return ok;
}

// r || s as PKCS#11 gives ECDSA and DSA signatures, as the DER sequence of
// two integers that OpenSSL verifies (the same for both algorithms).
Bytes derOfRs(const Bytes& signature) {
  // Without two equal halves there is no r and s; the empty result makes verifyEcdsa and verifyDsa
  // return false.
  if (signature.empty() || signature.size() % 2 != 0) return {};
  const int half = static_cast<int>(signature.size() / 2);
  ECDSA_SIG* sig = ECDSA_SIG_new();
  // A 64-byte signature splits into r from bytes 0 to 31 and s from bytes 32 to 63. ECDSA_SIG_set0
  // takes over both numbers, so freeing sig frees them too.
  ECDSA_SIG_set0(sig, BN_bin2bn(signature.data(), half, nullptr), BN_bin2bn(signature.data() + half, half, nullptr));
  // Given a null pointer, i2d allocates the buffer itself, which is why OPENSSL_free releases it
  // below.
  unsigned char* der = nullptr;
  const int length = i2d_ECDSA_SIG(sig, &der);
  ECDSA_SIG_free(sig);
  if (length <= 0) return {};
  Bytes encoded(der, der + length);
  OPENSSL_free(der);
  return encoded;
}

}  // namespace

Pkey rsaPublicKey(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE publicKey) {
  Bytes modulus = attribute(session, publicKey, CKA_MODULUS);
  Bytes exponent = attribute(session, publicKey, CKA_PUBLIC_EXPONENT);
  // PKCS#11 big integers are big-endian without a sign, just what BN_bin2bn reads.
  BIGNUM* n = BN_bin2bn(modulus.data(), static_cast<int>(modulus.size()), nullptr);
  BIGNUM* e = BN_bin2bn(exponent.data(), static_cast<int>(exponent.size()), nullptr);
  OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_N, n);
  OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_E, e);
  // The builder holds only pointers to n and e until this call copies their values, so they must
  // not be freed earlier.
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
  Pkey key = fromParams("RSA", params);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(build);
  BN_free(n);
  BN_free(e);
  return key;
}

Pkey ecPublicKey(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE publicKey) {
  std::string curve = curveName(attribute(session, publicKey, CKA_EC_PARAMS));
  Bytes point = unwrapOctetString(attribute(session, publicKey, CKA_EC_POINT));
  // These entries point into curve and point instead of copying them; both must outlive the
  // fromParams call. Length 0 makes OpenSSL measure the name itself.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, curve.data(), 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()),
      OSSL_PARAM_construct_end()};
  return fromParams("EC", params);
}

bool verifyRsa(EVP_PKEY* key, const std::string& digest, RsaPadding padding, const Bytes& data,
               const Bytes& signature) {
  return verifyDigestSignature(key, digest, data, signature, padding == RsaPadding::Pss);
}

bool verifyEcdsa(EVP_PKEY* key, const std::string& digest, const Bytes& data, const Bytes& signature) {
  Bytes encoded = derOfRs(signature);
  return !encoded.empty() && verifyDigestSignature(key, digest, data, encoded, false);
}

Pkey dsaPublicKey(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE publicKey) {
  // The two arrays run in parallel: entry i of names is the OpenSSL parameter for entry i of
  // types. CKA_VALUE of a DSA public key is the public number y.
  const CK_ATTRIBUTE_TYPE types[] = {CKA_PRIME, CKA_SUBPRIME, CKA_BASE, CKA_VALUE};
  const char* names[] = {OSSL_PKEY_PARAM_FFC_P, OSSL_PKEY_PARAM_FFC_Q, OSSL_PKEY_PARAM_FFC_G, OSSL_PKEY_PARAM_PUB_KEY};
  OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
  // Kept until the parameters are built, because the builder refers to them by pointer.
  BIGNUM* numbers[4];
  for (int i = 0; i < 4; ++i) {
    Bytes value = attribute(session, publicKey, types[i]);
    numbers[i] = BN_bin2bn(value.data(), static_cast<int>(value.size()), nullptr);
    OSSL_PARAM_BLD_push_BN(build, names[i], numbers[i]);
  }
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
  Pkey key = fromParams("DSA", params);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(build);
  for (BIGNUM* number : numbers) BN_free(number);
  return key;
}

DsaDomain dsaDomain(int primeBits, int subprimeBits) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "DSA", nullptr);
  EVP_PKEY* params = nullptr;
  if (ctx == nullptr || EVP_PKEY_paramgen_init(ctx) <= 0 || EVP_PKEY_CTX_set_dsa_paramgen_bits(ctx, primeBits) <= 0 ||
      EVP_PKEY_CTX_set_dsa_paramgen_q_bits(ctx, subprimeBits) <= 0 || EVP_PKEY_paramgen(ctx, &params) <= 0) {
    // Freed by hand here, as the throw skips the call below.
    EVP_PKEY_CTX_free(ctx);
    throw std::runtime_error("DSA parameter generation failed");
  }
  EVP_PKEY_CTX_free(ctx);
  auto number = [&](const char* name) {
    // With a null pointer OpenSSL allocates the number, so each call frees its own.
    BIGNUM* value = nullptr;
    EVP_PKEY_get_bn_param(params, name, &value);
    // The shortest length that holds the number, without leading zeros: a 2048-bit prime takes 256
    // bytes.
    Bytes bytes(BN_num_bytes(value));
    BN_bn2bin(value, bytes.data());
    BN_free(value);
    return bytes;
  };
  DsaDomain domain{number(OSSL_PKEY_PARAM_FFC_P), number(OSSL_PKEY_PARAM_FFC_Q), number(OSSL_PKEY_PARAM_FFC_G)};
  EVP_PKEY_free(params);
  return domain;
}

bool verifyDsa(EVP_PKEY* key, const std::string& digest, const Bytes& data, const Bytes& signature) {
  Bytes encoded = derOfRs(signature);
  return !encoded.empty() && verifyDigestSignature(key, digest, data, encoded, false);
}

Bytes digestOf(const std::string& digest, const Bytes& data) {
  // Room for the largest digest; length then tells how much was used, 32 bytes for SHA256.
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), out, &length, EVP_get_digestbyname(digest.c_str()), nullptr) != 1)
    throw std::runtime_error("digest failed");
  return Bytes(out, out + length);
}

Bytes hmacOf(const std::string& digest, const Bytes& key, const Bytes& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (HMAC(EVP_get_digestbyname(digest.c_str()), key.data(), static_cast<int>(key.size()), data.data(), data.size(),
           out, &length) == nullptr)
    throw std::runtime_error("HMAC failed");
  return Bytes(out, out + length);
}

Bytes encryptWith(const std::string& cipher, const Bytes& key, const Bytes& iv, const Bytes& data, bool padding) {
  EVP_CIPHER* algorithm = EVP_CIPHER_fetch(withLegacyCiphers(), cipher.c_str(), nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // Padding adds at most one block, so 32 spare bytes are enough for block sizes up to 16.
  Bytes out(data.size() + 32);
  int written = 0, last = 0;
  // The order matters: padding is set after the init and before any data. Without padding, the
  // final step fails on data that is not a whole number of blocks, such as 20 bytes under
  // AES-128-CBC, and the function throws.
  bool ok = algorithm != nullptr &&
            EVP_EncryptInit_ex(ctx, algorithm, nullptr, key.data(), iv.empty() ? nullptr : iv.data()) == 1 &&
            EVP_CIPHER_CTX_set_padding(ctx, padding ? 1 : 0) == 1 &&
            EVP_EncryptUpdate(ctx, out.data(), &written, data.data(), static_cast<int>(data.size())) == 1 &&
            EVP_EncryptFinal_ex(ctx, out.data() + written, &last) == 1;
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(algorithm);
  if (!ok) throw std::runtime_error("encryption with " + cipher + " failed");
  // With padding, 20 bytes under AES-128-CBC give 16 from the update and 16 from the final step,
  // so out shrinks from 52 to 32.
  out.resize(written + last);
  return out;
}

// The padding is random, so two calls on the same data differ: check the result by decrypting it,
// not by comparing ciphertexts. Data longer than the modulus less 11 bytes gives an empty result.
Bytes rsaEncryptPkcs1(EVP_PKEY* key, const Bytes& data) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  size_t length = 0;
  Bytes out;
  if (EVP_PKEY_encrypt_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
      EVP_PKEY_encrypt(ctx, nullptr, &length, data.data(), data.size()) == 1) {
    // The first call only reported the largest possible size; the second sets the actual one.
    out.resize(length);
    if (EVP_PKEY_encrypt(ctx, out.data(), &length, data.data(), data.size()) == 1) out.resize(length);
    else out.clear();
  }
  EVP_PKEY_CTX_free(ctx);
  return out;
}

EcdhPeer ecdhPeer(EVP_PKEY* onCurveOf) {
  char group[64] = {0};
  size_t length = 0;
  // The curve is taken from the given key because a secret can be derived only between keys on one
  // curve.
  EVP_PKEY_get_utf8_string_param(onCurveOf, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &length);
  EcdhPeer peer;
  peer.key.reset(EVP_EC_gen(group));
  size_t pointLength = 0;
  // Asks for the size only; an uncompressed P-256 point takes 65 bytes, 04 and two coordinates of
  // 32.
  EVP_PKEY_get_octet_string_param(peer.key.get(), OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0, &pointLength);
  peer.publicPoint.resize(pointLength);
  EVP_PKEY_get_octet_string_param(peer.key.get(), OSSL_PKEY_PARAM_PUB_KEY, peer.publicPoint.data(), pointLength,
                                  &pointLength);
  return peer;
}

// Gives the raw shared x coordinate with no key derivation function applied, 32 bytes on P-256.
// Empty when OpenSSL refuses the peer, for instance one on another curve.
Bytes ecdhSecret(EVP_PKEY* own, EVP_PKEY* peer) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(own, nullptr);
  size_t length = 0;
  Bytes secret;
  if (EVP_PKEY_derive_init(ctx) == 1 && EVP_PKEY_derive_set_peer(ctx, peer) == 1 &&
      EVP_PKEY_derive(ctx, nullptr, &length) == 1) {
    secret.resize(length);
    if (EVP_PKEY_derive(ctx, secret.data(), &length) != 1) secret.clear();
  }
  EVP_PKEY_CTX_free(ctx);
  return secret;
}

}  // namespace device_testing

/*
 * Generates a P-256 key, signs a certificate for it with that same key, and exports both as the
 * byte strings a token object takes. OpenSSL objects sit in owning pointers, so a check() that
 * throws midway leaks none of them.
 */
#include "ec_identity.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <stdexcept>

namespace bench {
namespace {

template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Number = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("EC identity: ") + what + " failed");
}

template <typename Object, int (*Encode)(const Object*, unsigned char**)>
std::vector<uint8_t> der(const Object* object) {
  // The first call, with a null output, only measures. The second writes and advances the pointer
  // it is given, hence the copy p instead of out.data() itself.
  const int length = Encode(object, nullptr);
  check(length > 0, "DER encoding");
  std::vector<uint8_t> out(static_cast<size_t>(length));
  unsigned char* p = out.data();
  Encode(object, &p);
  return out;
}

}  // namespace

EcIdentity makeEcIdentity(const std::string& commonName) {
  Key key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key generation");

  Certificate certificate(X509_new());
  check(certificate != nullptr, "X509_new");
  // The field counts from zero, so 2 means X.509 v3.
  X509_set_version(certificate.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 365L * 24 * 60 * 60);
  X509_set_pubkey(certificate.get(), key.get());
  X509_NAME* name = X509_get_subject_name(certificate.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()), -1,
                             -1, 0);
  // Issuer equals subject, and the key signing below is the one certified, which makes it
  // self-signed. Signing comes last because it covers all the fields set above.
  X509_set_issuer_name(certificate.get(), name);
  check(X509_sign(certificate.get(), key.get(), EVP_sha256()) > 0, "signing");

  EcIdentity identity;
  identity.ecParams = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
  identity.certificate = der<X509, i2d_X509>(certificate.get());
  identity.subject = der<X509_NAME, i2d_X509_NAME>(name);

  uint8_t point[65];
  size_t pointLength = 0;
  check(EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point, sizeof point,
                                        &pointLength) == 1 &&
            pointLength == sizeof point,
        "public point");
  // OCTET STRING tag, then the length: 65 (0x41) is below 128, so a single length byte is enough.
  // With the point that makes 67 bytes.
  identity.ecPoint = {0x04, static_cast<uint8_t>(pointLength)};
  identity.ecPoint.insert(identity.ecPoint.end(), point, point + pointLength);

  BIGNUM* scalar = nullptr;
  check(EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_PRIV_KEY, &scalar) == 1, "private scalar");
  // The getter allocated the number, so it is freed from here on.
  Number owned(scalar);
  identity.privateValue.resize(32);
  // Pads on the left with zeros: a scalar that happens to need only 31 bytes still fills all 32.
  check(BN_bn2binpad(scalar, identity.privateValue.data(), 32) == 32, "private scalar");
  return identity;
}

}  // namespace bench

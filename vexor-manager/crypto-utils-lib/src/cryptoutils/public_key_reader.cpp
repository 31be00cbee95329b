// Device public keys read into mbed TLS key contexts.
#include <mbedtls/asn1.h>
#include <mbedtls/rsa.h>

#include <vector>

#include "attribute_reading.h"
#include "cryptoutils.h"
#include "ec_curves.h"
#include "ec_public_key.h"

// Accepts only parameters that start with a DER object identifier, that is, a named curve.
// Anything else, such as a SEQUENCE of explicit parameters, gives MBEDTLS_ECP_DP_NONE.
mbedtls_ecp_group_id curveFromECParams(const unsigned char* params, size_t length) {
  if (params == nullptr || length < 3) return MBEDTLS_ECP_DP_NONE;
  // The parser moves p past the tag and length, so that afterwards it points at the OID's content;
  // the bytes themselves are not changed.
  unsigned char* p = const_cast<unsigned char*>(params);
  size_t oidLength = 0;
  if (mbedtls_asn1_get_tag(&p, params + length, &oidLength, MBEDTLS_ASN1_OID) != 0) return MBEDTLS_ECP_DP_NONE;
  return curveForOid(p, oidLength);
}

// The key must be initialised but not yet set up, because mbedtls_pk_setup refuses a context that
// already has a type. The group is loaded here because reading a point later depends on it.
bool bSetUpECKey(mbedtls_pk_context* key, mbedtls_ecp_group_id curve) {
  if (mbedtls_pk_setup(key, mbedtls_pk_info_from_type(MBEDTLS_PK_ECKEY)) != 0) return false;
  return mbedtls_ecp_group_load(&mbedtls_pk_ec(*key)->grp, curve) == 0;
}

// Takes the value as an unsigned big-endian number, the form in which PKCS#11 gives the modulus
// and exponent.
int iAttribToMPI(CK_ATTRIBUTE* attribute, mbedtls_mpi* number) {
  return mbedtls_mpi_read_binary(number, static_cast<const unsigned char*>(attribute->pValue), attribute->ulValueLen);
}

bool bLoadRSAPublicKey(mbedtls_pk_context* key, CK_ATTRIBUTE* publicExponent, CK_ATTRIBUTE* modulus) {
  if (mbedtls_pk_setup(key, mbedtls_pk_info_from_type(MBEDTLS_PK_RSA)) != 0) return false;
  mbedtls_mpi n, e;
  mbedtls_mpi_init(&n);
  mbedtls_mpi_init(&e);
  bool loaded = false;
  if (iAttribToMPI(publicExponent, &e) != 0) mbedtls_mpi_lset(&e, 65537);
  if (iAttribToMPI(modulus, &n) == 0) {
    mbedtls_rsa_context* rsa = mbedtls_pk_rsa(*key);
    // The import copies both numbers into the context, so n and e are freed below on success and
    // failure alike. A modulus and public exponent are enough for mbedtls_rsa_complete to accept a
    // public key.
    loaded = mbedtls_rsa_import(rsa, &n, nullptr, nullptr, nullptr, &e) == 0 && mbedtls_rsa_complete(rsa) == 0;
  }
  mbedtls_mpi_free(&n);
  mbedtls_mpi_free(&e);
  return loaded;
}

// Unwraps the OCTET STRING around the point and reads the point into Q. key->grp must be loaded
// first, as it fixes the expected point size. An uncompressed P-256 point has 1 + 32 + 32 = 65
// bytes and starts with 04 41; a P-521 point has 133 and starts with 04 81 85.
bool bLoadECPublicKeyDER(mbedtls_ecp_keypair* key, unsigned char* der, CK_ULONG length) {
  if (der == nullptr) return false;
  unsigned char* p = der;
  size_t pointLength = 0;
  // Points of P-521 and brainpoolP512r1 need the long length form.
  if (mbedtls_asn1_get_tag(&p, der + length, &pointLength, MBEDTLS_ASN1_OCTET_STRING) != 0) return false;
  return mbedtls_ecp_point_read_binary(&key->grp, &key->Q, p, pointLength) == 0;
}

// Reads the key type and hands over to the loader for it. The caller passes an initialised, empty
// context and frees it whatever the result, since a load can fail after the context was set up.
CK_RV CCryptoUtils::rvLoadPubKey(std::string& err, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                                 mbedtls_pk_context* key) {
  std::vector<unsigned char> keyType;
  CK_RV rv = rvLoadObjectAttribValue(err, session, object, CKA_KEY_TYPE, keyType);
  if (rv != CKR_OK) return rv;
  // An empty value is turned away before it is converted to a number.
  if (keyType.empty()) {
    err = "Key type value invalid.";
    return CKR_DATA_INVALID;
  }
  switch (ulongFromValue(keyType)) {
    case CKK_RSA:
      return rvLoadRSAPubKey(err, session, object, key);
    case CKK_EC:
      return rvLoadECPubKey(err, session, object, key);
    default:
      err = "Not a public key.";
      return CKR_FUNCTION_FAILED;
  }
}

CK_RV CCryptoUtils::rvLoadRSAPubKey(std::string& err, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                                    mbedtls_pk_context* key) {
  std::vector<std::vector<unsigned char>> values;
  CK_RV rv = rvReadAttributes(m_log, session, object, {CKA_MODULUS, CKA_PUBLIC_EXPONENT}, values);
  if (rv != CKR_OK) return rv;
  // The attributes only point into values, which must outlive the call below. The values come in
  // the order the types were asked for: modulus first, then exponent.
  CK_ATTRIBUTE modulus{CKA_MODULUS, values[0].data(), values[0].size()};
  CK_ATTRIBUTE exponent{CKA_PUBLIC_EXPONENT, values[1].data(), values[1].size()};
  if (!bLoadRSAPublicKey(key, &exponent, &modulus)) {
    err = "Failed to load public key.";
    return CKR_FUNCTION_FAILED;
  }
  return CKR_OK;
}

// The order matters: the parameters name the curve, the curve sets up the group, and only then can
// the point be read.
CK_RV CCryptoUtils::rvLoadECPubKey(std::string& err, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                                   mbedtls_pk_context* key) {
  std::vector<unsigned char> params;
  CK_RV rv = rvLoadObjectAttribValue(err, session, object, CKA_EC_PARAMS, params);
  if (rv != CKR_OK) return rv;
  mbedtls_ecp_group_id curve = curveFromECParams(params.data(), params.size());
  if (curve == MBEDTLS_ECP_DP_NONE || !bSetUpECKey(key, curve)) return CKR_FUNCTION_FAILED;
  std::vector<unsigned char> point;
  rv = rvLoadObjectAttribValue(err, session, object, CKA_EC_POINT, point);
  if (rv != CKR_OK) return rv;
  if (!bLoadECPublicKeyDER(mbedtls_pk_ec(*key), point.data(), point.size())) return CKR_FUNCTION_FAILED;
  return CKR_OK;
}

// Gives the raw attribute bytes without building an mbed TLS key. Both outputs are replaced only
// after both attributes were read, so a failure leaves them as they were.
CK_RV CCryptoUtils::rvLoadPubKey(std::string& /*err*/, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                                 std::vector<unsigned char>& modulus, std::vector<unsigned char>& publicExponent) {
  std::vector<std::vector<unsigned char>> values;
  CK_RV rv = rvReadAttributes(m_log, session, object, {CKA_MODULUS, CKA_PUBLIC_EXPONENT}, values);
  if (rv != CKR_OK) return rv;
  modulus = std::move(values[0]);
  publicExponent = std::move(values[1]);
  return CKR_OK;
}

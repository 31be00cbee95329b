/*
 * Translates between three ways to name an elliptic curve: family with size, mbed TLS group, and
 * object identifier. Group identifiers are the common middle: one function picks a group by family
 * and size, one encodes a group as a DER identifier, and one reads an identifier back. The two
 * Montgomery curves are handled apart, with the constants below.
 */
#include "ec_curves.h"

#include <mbedtls/asn1.h>
#include <mbedtls/oid.h>

#include <cstring>

namespace {

struct TFamilySize {
  EECCurve family;
  CK_ULONG bits;
  mbedtls_ecp_group_id curve;
};

// Only exact pairs match: EC_SEC_K1 with 384 bits has no row and gives MBEDTLS_ECP_DP_NONE.
const TFamilySize kFamilySizes[] = {
    {EC_SEC_R1, 192, MBEDTLS_ECP_DP_SECP192R1},     {EC_SEC_R1, 224, MBEDTLS_ECP_DP_SECP224R1},
    {EC_SEC_R1, 256, MBEDTLS_ECP_DP_SECP256R1},     {EC_SEC_R1, 384, MBEDTLS_ECP_DP_SECP384R1},
    {EC_SEC_R1, 521, MBEDTLS_ECP_DP_SECP521R1},     {EC_SEC_K1, 192, MBEDTLS_ECP_DP_SECP192K1},
    {EC_SEC_K1, 224, MBEDTLS_ECP_DP_SECP224K1},     {EC_SEC_K1, 256, MBEDTLS_ECP_DP_SECP256K1},
    {EC_BRAINPOOL_R1, 256, MBEDTLS_ECP_DP_BP256R1}, {EC_BRAINPOOL_R1, 384, MBEDTLS_ECP_DP_BP384R1},
    {EC_BRAINPOOL_R1, 512, MBEDTLS_ECP_DP_BP512R1},
};

// mbed TLS knows no identifiers for the Montgomery curves; these are the
// X25519 and X448 identifiers of RFC 8410.
const unsigned char kCurve25519Oid[] = {0x2B, 0x65, 0x6E};  // 1.3.101.110
const unsigned char kCurve448Oid[] = {0x2B, 0x65, 0x6F};    // 1.3.101.111

}  // namespace

mbedtls_ecp_group_id curveForFamily(EECCurve family, CK_ULONG bits) {
  // These two families have one curve each, so the bits are ignored.
  if (family == EC_CURVE25519) return MBEDTLS_ECP_DP_CURVE25519;
  if (family == EC_CURVE448) return MBEDTLS_ECP_DP_CURVE448;
  for (const TFamilySize& entry : kFamilySizes) {
    if (entry.family == family && entry.bits == bits) return entry.curve;
  }
  return MBEDTLS_ECP_DP_NONE;
}

// On false, params is left as it was.
bool bCurveParams(mbedtls_ecp_group_id curve, std::vector<unsigned char>& params) {
  const char* oid = nullptr;
  size_t length = 0;
  if (curve == MBEDTLS_ECP_DP_CURVE25519) {
    oid = reinterpret_cast<const char*>(kCurve25519Oid);
    length = sizeof kCurve25519Oid;
  } else if (curve == MBEDTLS_ECP_DP_CURVE448) {
    oid = reinterpret_cast<const char*>(kCurve448Oid);
    length = sizeof kCurve448Oid;
  } else if (mbedtls_oid_get_oid_by_ec_grp(curve, &oid, &length) != 0) {
    return false;
  }
  // Tag, one length byte, then the identifier: Curve25519 becomes 06 03 2B 65 6E.
  params.assign({MBEDTLS_ASN1_OID, static_cast<unsigned char>(length)});
  params.insert(params.end(), oid, oid + length);
  return true;
}

// Takes the identifier's content alone, so the tag and length that bCurveParams writes must be
// stripped first.
mbedtls_ecp_group_id curveForOid(const unsigned char* oid, size_t length) {
  mbedtls_asn1_buf buffer{MBEDTLS_ASN1_OID, length, const_cast<unsigned char*>(oid)};
  mbedtls_ecp_group_id curve = MBEDTLS_ECP_DP_NONE;
  if (mbedtls_oid_get_ec_grp(&buffer, &curve) == 0) return curve;
  // The length is compared first, so memcmp never reads past a shorter input.
  if (length == sizeof kCurve25519Oid && std::memcmp(oid, kCurve25519Oid, length) == 0)
    return MBEDTLS_ECP_DP_CURVE25519;
  if (length == sizeof kCurve448Oid && std::memcmp(oid, kCurve448Oid, length) == 0) return MBEDTLS_ECP_DP_CURVE448;
  return MBEDTLS_ECP_DP_NONE;
}

// The named curves of EC key generation and their object identifiers.
#pragma once

#include <mbedtls/ecp.h>
#include <p11-kit/pkcs11.h>

#include <cstddef>
#include <vector>

#include "crypto_types.h"

// The curve that family and size select; MBEDTLS_ECP_DP_NONE for a pair
// that is not offered. Curve25519 and Curve448 ignore the size.
mbedtls_ecp_group_id curveForFamily(EECCurve family, CK_ULONG bits);

// CKA_EC_PARAMS of a curve: its DER OBJECT IDENTIFIER. False when the curve
// has no identifier.
bool bCurveParams(mbedtls_ecp_group_id curve, std::vector<unsigned char>& params);

// The curve an identifier (the content bytes) names; MBEDTLS_ECP_DP_NONE when none.
mbedtls_ecp_group_id curveForOid(const unsigned char* oid, size_t length);

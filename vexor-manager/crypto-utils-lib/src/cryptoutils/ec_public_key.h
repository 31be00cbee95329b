// EC public keys from the attribute values a module gives (CKA_EC_PARAMS,
// CKA_EC_POINT), which are outside input.
#pragma once

#include <mbedtls/ecp.h>
#include <mbedtls/pk.h>

#include <cstddef>

// The named curve of CKA_EC_PARAMS (an OBJECT IDENTIFIER); MBEDTLS_ECP_DP_NONE
// for anything else, a value too short or a length past its end.
mbedtls_ecp_group_id curveFromECParams(const unsigned char* params, size_t length);

// Sets `key` up as an EC key on the curve; false on failure.
bool bSetUpECKey(mbedtls_pk_context* key, mbedtls_ecp_group_id curve);

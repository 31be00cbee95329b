// Private key texts as users bring them: PEM, PKCS#1 or PKCS#8, optionally
// encrypted with a password.
#pragma once

#include <mbedtls/pk.h>

#include <string>

// Parses the zero-terminated key text with the password (empty: none) into
// `key`. 0 on success; otherwise an mbed TLS error code, with the crypto
// library's text for it in `errorText`.
//
// mbed TLS 2.28 cannot decrypt AES-encrypted PKCS#8 (the default of
// `openssl genrsa -aes256` and `openssl pkcs8 -topk8`): such a key is
// decrypted with OpenSSL's PEM reader and the plain DER, wiped afterwards,
// parsed by mbed TLS.
int iParsePrivateKey(mbedtls_pk_context* key, const char* text, const std::string& password, std::string& errorText);

/*
 * Parses a private key text into an mbed TLS context, trying mbed TLS first and going through
 * OpenSSL only when mbed TLS reports an unsupported PKCS#5 feature. Both routes end in the same
 * mbed TLS parser, so callers get one kind of context.
 */
#include "key_file.h"

#include <mbedtls/pkcs5.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstring>

#include "cryptoutils.h"
#include "openssl_text.h"
#include "secret_wipe.h"

namespace {

int iParseWithOpenSsl(mbedtls_pk_context* key, const char* text, const std::string& password, std::string& errorText) {
  BIO* in = BIO_new_mem_buf(text, static_cast<int>(std::strlen(text)));
  // With no callback, OpenSSL takes the last argument as the password.
  EVP_PKEY* decrypted =
      in ? PEM_read_bio_PrivateKey(in, nullptr, nullptr, const_cast<char*>(password.c_str())) : nullptr;
  BIO_free(in);
  if (decrypted == nullptr) {
    errorText = openSslErrors();
    // Any failure to read the text returns this one code, so only errorText tells a wrong password
    // from other causes.
    return MBEDTLS_ERR_PK_PASSWORD_MISMATCH;
  }
  unsigned char* der = nullptr;
  int length = i2d_PrivateKey(decrypted, &der);
  EVP_PKEY_free(decrypted);
  if (length <= 0) {
    errorText = openSslErrors();
    return MBEDTLS_ERR_PK_KEY_INVALID_FORMAT;
  }
  int ret = mbedtls_pk_parse_key(key, der, static_cast<size_t>(length), nullptr, 0);
  calder::vWipeBytes(der, static_cast<size_t>(length));
  OPENSSL_free(der);
  if (ret != 0) errorToStr(ret, errorText);
  return ret;
}

}  // namespace

int iParsePrivateKey(mbedtls_pk_context* key, const char* text, const std::string& password, std::string& errorText) {
  const unsigned char* pwd = password.empty() ? nullptr : reinterpret_cast<const unsigned char*>(password.data());
  // The length counts the final zero byte, which mbed TLS requires to recognise PEM.
  int ret = mbedtls_pk_parse_key(key, reinterpret_cast<const unsigned char*>(text), std::strlen(text) + 1, pwd,
                                 password.size());
  if (ret == MBEDTLS_ERR_PKCS5_FEATURE_UNAVAILABLE) {
    // The second attempt needs a freshly initialised context, since the first one has already used
    // this one.
    mbedtls_pk_free(key);
    mbedtls_pk_init(key);
    return iParseWithOpenSsl(key, text, password, errorText);
  }
  if (ret != 0) errorToStr(ret, errorText);
  return ret;
}

/*
 * Creates keys for the device tests and reads their attributes back, all through PKCS #11 calls on
 * a session the caller supplies. Every key is made with CKA_TOKEN false, so it is a session object
 * and goes when that session closes. A failed creation is recorded as a non-fatal gtest failure
 * and the function still returns, so a test runs on with whatever handle it got.
 */
#include "device_keys.h"

#include <gtest/gtest.h>

#include <cstring>

namespace device_testing {

// Handed unchanged to CKA_EC_PARAMS by generateEcPair, so a further curve needs its parameters in
// the same encoded form.
const Bytes kP256 = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
const Bytes kP384 = {0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x22};

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// One template serves all key types, hence every usage flag is on. The key is extractable and not
// sensitive, so a test may read CKA_VALUE back. Its length comes from value alone: 16 bytes with
// CKK_AES make a 128-bit key.
CK_OBJECT_HANDLE createSecretKey(CK_SESSION_HANDLE session, CK_KEY_TYPE keyType, const Bytes& value) {
  CK_OBJECT_CLASS keyClass = CKO_SECRET_KEY;
  CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
  // CK_ATTRIBUTE holds a non-const pointer, so the template needs a writable copy that lives until
  // the call returns.
  Bytes copy = value;
  CK_ATTRIBUTE tmpl[] = {
      {CKA_CLASS, &keyClass, sizeof keyClass}, {CKA_KEY_TYPE, &keyType, sizeof keyType},
      {CKA_TOKEN, &no, 1},                     {CKA_SENSITIVE, &no, 1},
      {CKA_EXTRACTABLE, &yes, 1},              {CKA_ENCRYPT, &yes, 1},
      {CKA_DECRYPT, &yes, 1},                  {CKA_WRAP, &yes, 1},
      {CKA_UNWRAP, &yes, 1},                   {CKA_SIGN, &yes, 1},
      {CKA_VERIFY, &yes, 1},                   {CKA_DERIVE, &yes, 1},
      {CKA_VALUE, copy.data(), copy.size()},
  };
  CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
  EXPECT_EQ(C_CreateObject(session, tmpl, sizeof tmpl / sizeof tmpl[0], &key), CKR_OK);
  return key;
}

KeyPair generateRsaPair(CK_SESSION_HANDLE session, CK_ULONG bits) {
  CK_MECHANISM mechanism{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
  CK_BYTE exponent[] = {0x01, 0x00, 0x01};
  CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
  CK_ATTRIBUTE publicTemplate[] = {{CKA_TOKEN, &no, 1},
                                   {CKA_VERIFY, &yes, 1},
                                   {CKA_ENCRYPT, &yes, 1},
                                   {CKA_WRAP, &yes, 1},
                                   {CKA_MODULUS_BITS, &bits, sizeof bits},
                                   {CKA_PUBLIC_EXPONENT, exponent, sizeof exponent}};
  CK_ATTRIBUTE privateTemplate[] = {{CKA_TOKEN, &no, 1},   {CKA_PRIVATE, &yes, 1}, {CKA_SENSITIVE, &yes, 1},
                                    {CKA_SIGN, &yes, 1},   {CKA_DECRYPT, &yes, 1}, {CKA_UNWRAP, &yes, 1}};
  KeyPair pair;
  // The counts are literals: a row added to either template is ignored until its count is raised
  // too.
  EXPECT_EQ(C_GenerateKeyPair(session, &mechanism, publicTemplate, 6, privateTemplate, 6, &pair.publicKey,
                              &pair.privateKey),
            CKR_OK);
  return pair;
}

KeyPair generateEcPair(CK_SESSION_HANDLE session, const Bytes& curve) {
  CK_MECHANISM mechanism{CKM_EC_KEY_PAIR_GEN, nullptr, 0};
  CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
  Bytes params = curve;
  CK_ATTRIBUTE publicTemplate[] = {
      {CKA_TOKEN, &no, 1}, {CKA_VERIFY, &yes, 1}, {CKA_EC_PARAMS, params.data(), params.size()}};
  CK_ATTRIBUTE privateTemplate[] = {
      {CKA_TOKEN, &no, 1}, {CKA_PRIVATE, &yes, 1}, {CKA_SIGN, &yes, 1}, {CKA_DERIVE, &yes, 1}};
  KeyPair pair;
  EXPECT_EQ(C_GenerateKeyPair(session, &mechanism, publicTemplate, 3, privateTemplate, 4, &pair.publicKey,
                              &pair.privateKey),
            CKR_OK);
  return pair;
}

// The domain parameters go into the public template only; the token gives the private key the same
// ones.
KeyPair generateDsaPair(CK_SESSION_HANDLE session, const DsaDomain& domain) {
  CK_MECHANISM mechanism{CKM_DSA_KEY_PAIR_GEN, nullptr, 0};
  CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
  DsaDomain copy = domain;
  CK_ATTRIBUTE publicTemplate[] = {{CKA_TOKEN, &no, 1},
                                   {CKA_VERIFY, &yes, 1},
                                   {CKA_PRIME, copy.prime.data(), copy.prime.size()},
                                   {CKA_SUBPRIME, copy.subprime.data(), copy.subprime.size()},
                                   {CKA_BASE, copy.base.data(), copy.base.size()}};
  CK_ATTRIBUTE privateTemplate[] = {{CKA_TOKEN, &no, 1}, {CKA_PRIVATE, &yes, 1}, {CKA_SIGN, &yes, 1}};
  KeyPair pair;
  EXPECT_EQ(
      C_GenerateKeyPair(session, &mechanism, publicTemplate, 5, privateTemplate, 3, &pair.publicKey, &pair.privateKey),
      CKR_OK);
  return pair;
}

// Asks twice: a null pValue yields the length, then the buffer is filled. An empty result may mean
// a refused call, an unavailable attribute or a value of no bytes, and no test failure is
// recorded.
Bytes attribute(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
  CK_ATTRIBUTE query{type, nullptr, 0};
  if (C_GetAttributeValue(session, object, &query, 1) != CKR_OK || query.ulValueLen == CK_UNAVAILABLE_INFORMATION)
    return {};
  Bytes value(query.ulValueLen);
  query.pValue = value.data();
  if (C_GetAttributeValue(session, object, &query, 1) != CKR_OK) return {};
  // The second answer may be shorter than the first: 72 bytes announced and 70 written leave 70.
  value.resize(query.ulValueLen);
  return value;
}

// The size is fixed, so one call is enough. Unlike attribute(), a refusal fails the test.
CK_ULONG ulongAttribute(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
  CK_ULONG value = CK_UNAVAILABLE_INFORMATION;
  CK_ATTRIBUTE query{type, &value, sizeof value};
  EXPECT_EQ(C_GetAttributeValue(session, object, &query, 1), CKR_OK);
  return value;
}

}  // namespace device_testing

// Keys and key pairs made on the device, and what their requests carry.
#include <gtest/gtest.h>

#include "crafted_answer.h"
#include "device_keys.h"
#include "logged_in.h"
#include "openssl_check.h"

namespace {

using namespace device_testing;

// Generates RSA, EC and AES keys on the simulated device, then checks them from two sides: the
// attributes and values read back, judged with OpenSSL, and the recorded request that asked for
// them. The later tests replace the device's next answer with a crafted one, to pin down what the
// caller's handles hold when a success names no key, only half a pair, or handles that fill 32
// bits. In those tests the crafted answer is queued right before the call it is meant for.
TEST(KeyPairs, RsaPublicKeyHasTheAskedSize) {
  LoggedIn device;
  KeyPair pair = generateRsaPair(device.h(), 2048);
  ASSERT_NE(pair.publicKey, CK_INVALID_HANDLE);
  ASSERT_NE(pair.privateKey, CK_INVALID_HANDLE);
  EXPECT_NE(pair.publicKey, pair.privateKey);
  EXPECT_EQ(ulongAttribute(device.h(), pair.publicKey, CKA_MODULUS_BITS), 2048u);
  EXPECT_EQ(ulongAttribute(device.h(), pair.privateKey, CKA_CLASS), CKO_PRIVATE_KEY);
  // The exponent is a big-endian number: 1 * 65536 + 0 * 256 + 1 = 65537.
  EXPECT_EQ(attribute(device.h(), pair.publicKey, CKA_PUBLIC_EXPONENT), (Bytes{1, 0, 1}));
  Pkey key = rsaPublicKey(device.h(), pair.publicKey);
  ASSERT_TRUE(key);
  EXPECT_EQ(EVP_PKEY_get_bits(key.get()), 2048);

  // Exactly one request also shows that the pair was not asked for twice.
  auto requests = device.requests(15);
  ASSERT_EQ(requests.size(), 1u);
  devsim::Message mechanism = requests[0].sub(3);
  EXPECT_EQ(mechanism.u(1), CKM_RSA_PKCS_KEY_PAIR_GEN);
  EXPECT_FALSE(mechanism.has(2)) << "no parameter length for key generation";
  // Each template travels as a repeated field with one submessage per attribute, so these counts
  // have to change together with the templates in generateRsaPair.
  EXPECT_EQ(requests[0].subs(5).size(), 6u);
  EXPECT_EQ(requests[0].subs(9).size(), 6u);
}

// One curve to test. The curve is held by pointer and read only when the test runs; the name ends
// up in the test's name, so it must stay alphanumeric and unique.
struct CurveCase {
  const char* name;
  const Bytes* curve;
  int bits;
};

class EcKeyPairs : public ::testing::TestWithParam<CurveCase> {};

// The curve is checked twice: CKA_EC_PARAMS must equal what was asked for, and OpenSSL must find
// the matching size in the key built from the public object.
TEST_P(EcKeyPairs, AreOnTheAskedCurve) {
  LoggedIn device;
  KeyPair pair = generateEcPair(device.h(), *GetParam().curve);
  EXPECT_EQ(ulongAttribute(device.h(), pair.publicKey, CKA_KEY_TYPE), CKK_EC);
  EXPECT_EQ(attribute(device.h(), pair.publicKey, CKA_EC_PARAMS), *GetParam().curve);
  Pkey key = ecPublicKey(device.h(), pair.publicKey);
  ASSERT_TRUE(key);
  EXPECT_EQ(EVP_PKEY_get_bits(key.get()), GetParam().bits);
}

INSTANTIATE_TEST_SUITE_P(Curves, EcKeyPairs,
                         ::testing::Values(CurveCase{"P256", &kP256, 256}, CurveCase{"P384", &kP384, 384}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SecretKeys, AesKeyIsGeneratedAndUsable) {
  LoggedIn device;
  CK_MECHANISM mechanism{CKM_AES_KEY_GEN, nullptr, 0};
  CK_ULONG length = 32;
  CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
  // Not sensitive and extractable, so that the value can be read back and given to OpenSSL below.
  CK_ATTRIBUTE tmpl[] = {{CKA_VALUE_LEN, &length, sizeof length}, {CKA_TOKEN, &no, 1},
                         {CKA_ENCRYPT, &yes, 1},                  {CKA_SENSITIVE, &no, 1},
                         {CKA_EXTRACTABLE, &yes, 1}};
  CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
  ASSERT_EQ(C_GenerateKey(device.h(), &mechanism, tmpl, 5, &key), CKR_OK);
  ASSERT_NE(key, CK_INVALID_HANDLE);
  Bytes value = attribute(device.h(), key, CKA_VALUE);
  ASSERT_EQ(value.size(), 32u);

  auto requests = device.requests(1);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].sub(3).u(1), CKM_AES_KEY_GEN);
  EXPECT_FALSE(requests[0].sub(3).has(2));

  CK_MECHANISM ecb{CKM_AES_ECB, nullptr, 0};
  ASSERT_EQ(C_EncryptInit(device.h(), &ecb, key), CKR_OK);
  // One full block, so ECB returns exactly 16 bytes and the buffer needs no room for padding.
  Bytes plain(16, 0x61), encrypted(16);
  CK_ULONG encryptedLength = encrypted.size();
  ASSERT_EQ(C_Encrypt(device.h(), plain.data(), plain.size(), encrypted.data(), &encryptedLength), CKR_OK);
  // The device encrypts by handle and OpenSSL with the value read back; equal results show that
  // both are the same key. The 32-byte length makes it AES-256.
  EXPECT_EQ(encrypted, encryptWith("AES-256-ECB", value, {}, plain, false));
}

// A success that names no new key cannot hand one out.
TEST(SuccessWithoutHandles, GenerateKeyLeavesTheHandleInvalid) {
  LoggedIn device;
  CK_MECHANISM mechanism{CKM_AES_KEY_GEN, nullptr, 0};
  CK_ULONG length = 16;
  CK_ATTRIBUTE tmpl[] = {{CKA_VALUE_LEN, &length, sizeof length}};
  answerNextWith(device, CKR_OK);
  // Starts at a value that is not CK_INVALID_HANDLE, so the check below shows that the call itself
  // reset it.
  CK_OBJECT_HANDLE key = 0x55;
  EXPECT_EQ(C_GenerateKey(device.h(), &mechanism, tmpl, 1, &key), CKR_DEVICE_ERROR);
  EXPECT_EQ(key, CK_INVALID_HANDLE);
}

// The public handle that did arrive must not reach the caller either: a pair is handed out whole
// or not at all.
TEST(SuccessWithoutHandles, KeyPairWithOneHandleLeavesBothInvalid) {
  LoggedIn device;
  CK_MECHANISM mechanism{CKM_EC_KEY_PAIR_GEN, nullptr, 0};
  // CK_ATTRIBUTE takes a non-const pointer, so the template points to a local copy of the curve.
  Bytes params = kP256;
  CK_ATTRIBUTE publicTemplate[] = {{CKA_EC_PARAMS, params.data(), params.size()}};
  CK_BBOOL yes = CK_TRUE;
  CK_ATTRIBUTE privateTemplate[] = {{CKA_SIGN, &yes, 1}};
  // Field 2 brings the public handle, 17; the private one would be in field 5, which is left out.
  answerNextWith(device, CKR_OK, devsim::ProtoWriter().varint(2, 17));
  CK_OBJECT_HANDLE publicKey = 0x55, privateKey = 0x66;
  EXPECT_EQ(C_GenerateKeyPair(device.h(), &mechanism, publicTemplate, 1, privateTemplate, 1, &publicKey, &privateKey),
            CKR_DEVICE_ERROR);
  EXPECT_EQ(publicKey, CK_INVALID_HANDLE);
  EXPECT_EQ(privateKey, CK_INVALID_HANDLE);
}

TEST(SuccessWithoutHandles, KeyPairHandlesAreWidened) {
  LoggedIn device;
  CK_MECHANISM mechanism{CKM_EC_KEY_PAIR_GEN, nullptr, 0};
  Bytes params = kP256;
  CK_ATTRIBUTE publicTemplate[] = {{CKA_EC_PARAMS, params.data(), params.size()}};
  CK_BBOOL yes = CK_TRUE;
  CK_ATTRIBUTE privateTemplate[] = {{CKA_SIGN, &yes, 1}};
  answerNextWith(device, CKR_OK, devsim::ProtoWriter().varint(2, 0xFFFFFFF0).varint(5, 0xFFFFFFF1));
  // All bits start set, so a call that stored only the low 32 would leave 0xFFFFFFFFFFFFFFF0
  // instead of 0xFFFFFFF0. Sign extension of the answer's value would give the same wrong handle,
  // as its top bit is set.
  CK_OBJECT_HANDLE publicKey = ~0ULL, privateKey = ~0ULL;
  EXPECT_EQ(C_GenerateKeyPair(device.h(), &mechanism, publicTemplate, 1, privateTemplate, 1, &publicKey, &privateKey),
            CKR_OK);
  EXPECT_EQ(publicKey, 0xFFFFFFF0u);
  EXPECT_EQ(privateKey, 0xFFFFFFF1u);
}

}  // namespace

// Signatures and MACs made on the device, checked with OpenSSL, and checked
// back on the device.
#include <gtest/gtest.h>

#include "device_keys.h"
#include "logged_in.h"
#include "openssl_check.h"

namespace {

using namespace device_testing;

// The checks are EXPECT, since gtest's ASSERT needs a function that returns void; after a failure
// the run goes on and the caller still gets a buffer. The 512 bytes leave room for the largest
// signature made through here, 256 bytes from a 2048-bit RSA key.
Bytes signOnDevice(CK_SESSION_HANDLE session, CK_MECHANISM mechanism, CK_OBJECT_HANDLE key, const Bytes& data) {
  EXPECT_EQ(C_SignInit(session, &mechanism, key), CKR_OK);
  Bytes copy = data;
  Bytes signature(512);
  CK_ULONG length = signature.size();
  EXPECT_EQ(C_Sign(session, copy.data(), copy.size(), signature.data(), &length), CKR_OK);
  // C_Sign has set length to the bytes it wrote, so the spare room goes: 512 becomes 256 for RSA
  // 2048, or 64 for P-256.
  signature.resize(length);
  return signature;
}

// Returns the verdict of C_Verify unchecked, so that a caller can expect a refusal as well as
// CKR_OK. Each call starts its own operation with C_VerifyInit, so calls can follow one another in
// a session.
CK_RV verifyOnDevice(CK_SESSION_HANDLE session, CK_MECHANISM mechanism, CK_OBJECT_HANDLE key, const Bytes& data,
                     Bytes signature) {
  EXPECT_EQ(C_VerifyInit(session, &mechanism, key), CKR_OK);
  Bytes copy = data;
  return C_Verify(session, copy.data(), copy.size(), signature.data(), signature.size());
}

const Bytes kMessage = bytesOf("the quick brown fox signs the lazy dog");

TEST(RsaSignatures, Pkcs1VerifiesWithOpenSsl) {
  LoggedIn device;
  KeyPair pair = generateRsaPair(device.h(), 2048);
  CK_MECHANISM mechanism{CKM_SHA256_RSA_PKCS, nullptr, 0};
  Bytes signature = signOnDevice(device.h(), mechanism, pair.privateKey, kMessage);
  // 2048 bits are 256 bytes. This is an ASSERT because a byte of the signature is changed by index
  // below.
  ASSERT_EQ(signature.size(), 256u);
  Pkey key = rsaPublicKey(device.h(), pair.publicKey);
  EXPECT_TRUE(verifyRsa(key.get(), "SHA256", RsaPadding::Pkcs1, kMessage, signature));

  EXPECT_EQ(verifyOnDevice(device.h(), mechanism, pair.publicKey, kMessage, signature), CKR_OK);
  // Flipping one bit keeps the length at 256, so the refusal must come from the signature's value
  // and not its size.
  signature[10] ^= 1;
  EXPECT_EQ(verifyOnDevice(device.h(), mechanism, pair.publicKey, kMessage, signature), CKR_SIGNATURE_INVALID);
}

TEST(RsaSignatures, PssVerifiesWithOpenSsl) {
  LoggedIn device;
  KeyPair pair = generateRsaPair(device.h(), 2048);
  // The salt is 32 bytes, as long as a SHA-256 digest. The mechanism only points at params, and so
  // does each copy handed to the helpers, so params must outlive both calls.
  CK_RSA_PKCS_PSS_PARAMS params{CKM_SHA256, CKG_MGF1_SHA256, 32};
  CK_MECHANISM mechanism{CKM_SHA256_RSA_PKCS_PSS, &params, sizeof params};
  Bytes signature = signOnDevice(device.h(), mechanism, pair.privateKey, kMessage);
  Pkey key = rsaPublicKey(device.h(), pair.publicKey);
  EXPECT_TRUE(verifyRsa(key.get(), "SHA256", RsaPadding::Pss, kMessage, signature));
  EXPECT_EQ(verifyOnDevice(device.h(), mechanism, pair.publicKey, kMessage, signature), CKR_OK);

  // The parameter went out as the caller's bytes, with its length.
  auto init = device.requests(21);
  ASSERT_EQ(init.size(), 1u);
  devsim::Message sent = init[0].sub(3);
  EXPECT_EQ(sent.u(2), sizeof params);
  EXPECT_EQ(sent.bytes(3).size(), sizeof params);
}

// The digest names the hash for both sides: the one signed on the device and the one OpenSSL
// computes. An ECDSA signature here is two numbers of the curve's size side by side: 2 x 32 = 64
// bytes for P-256, 2 x 48 = 96 for P-384.
struct EcdsaCase {
  const char* name;
  const Bytes* curve;
  const char* digest;
  size_t signatureSize;
};

class EcdsaSignatures : public ::testing::TestWithParam<EcdsaCase> {};

TEST_P(EcdsaSignatures, VerifyWithOpenSsl) {
  LoggedIn device;
  KeyPair pair = generateEcPair(device.h(), *GetParam().curve);
  // CKM_ECDSA signs the hash it is given and does no hashing itself, so the device gets the hash
  // in both directions, while verifyEcdsa gets the message and the digest's name.
  Bytes hash = digestOf(GetParam().digest, kMessage);
  CK_MECHANISM mechanism{CKM_ECDSA, nullptr, 0};
  Bytes signature = signOnDevice(device.h(), mechanism, pair.privateKey, hash);
  EXPECT_EQ(signature.size(), GetParam().signatureSize);
  Pkey key = ecPublicKey(device.h(), pair.publicKey);
  ASSERT_TRUE(key);
  EXPECT_TRUE(verifyEcdsa(key.get(), GetParam().digest, kMessage, signature));
  EXPECT_EQ(verifyOnDevice(device.h(), mechanism, pair.publicKey, hash, signature), CKR_OK);
}

INSTANTIATE_TEST_SUITE_P(Curves, EcdsaSignatures,
                         ::testing::Values(EcdsaCase{"P256", &kP256, "SHA256", 64},
                                           EcdsaCase{"P384", &kP384, "SHA384", 96}),
                         [](const auto& info) { return std::string(info.param.name); });

// The mechanism and the digest must name the same hash, or the two MACs cannot match.
struct HmacCase {
  const char* name;
  CK_MECHANISM_TYPE mechanism;
  const char* digest;
};

class Hmacs : public ::testing::TestWithParam<HmacCase> {};

TEST_P(Hmacs, MatchOpenSsl) {
  LoggedIn device;
  // The text is 28 characters, and the four dots bring it to 32.
  Bytes secret = bytesOf("a secret of thirty-two bytes....");
  CK_OBJECT_HANDLE key = createSecretKey(device.h(), CKK_GENERIC_SECRET, secret);
  CK_MECHANISM mechanism{GetParam().mechanism, nullptr, 0};
  Bytes mac = signOnDevice(device.h(), mechanism, key, kMessage);
  // An HMAC has one right value for a key and message, so it is compared byte for byte; the same
  // key handle then serves to verify it.
  EXPECT_EQ(mac, hmacOf(GetParam().digest, secret, kMessage));
  EXPECT_EQ(verifyOnDevice(device.h(), mechanism, key, kMessage, mac), CKR_OK);
}

INSTANTIATE_TEST_SUITE_P(Digests, Hmacs,
                         ::testing::Values(HmacCase{"Sha1", CKM_SHA_1_HMAC, "SHA1"},
                                           HmacCase{"Sha256", CKM_SHA256_HMAC, "SHA256"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SignLength, WithoutABufferIs512AndSendsNothing) {
  LoggedIn device;
  KeyPair pair = generateRsaPair(device.h(), 1024);
  CK_MECHANISM mechanism{CKM_SHA256_RSA_PKCS, nullptr, 0};
  ASSERT_EQ(C_SignInit(device.h(), &mechanism, pair.privateKey), CKR_OK);
  // Drops the requests of key generation and C_SignInit, so the check for an empty list below
  // speaks of the query alone.
  device.clearRequests();
  Bytes data = kMessage;
  CK_ULONG length = 0;
  EXPECT_EQ(C_Sign(device.h(), data.data(), data.size(), nullptr, &length), CKR_OK);
  EXPECT_EQ(length, 512u);
  EXPECT_TRUE(device.requests().empty());
  // The operation is still there.
  Bytes signature(length);
  EXPECT_EQ(C_Sign(device.h(), data.data(), data.size(), signature.data(), &length), CKR_OK);
  // The query's 512 is a fixed upper bound; the real signature of a 1024-bit key is 128 bytes.
  EXPECT_EQ(length, 128u);
}

TEST(SignLength, ABufferTooSmallKeepsTheOperation) {
  LoggedIn device;
  KeyPair pair = generateRsaPair(device.h(), 1024);
  CK_MECHANISM mechanism{CKM_SHA256_RSA_PKCS, nullptr, 0};
  ASSERT_EQ(C_SignInit(device.h(), &mechanism, pair.privateKey), CKR_OK);
  Bytes data = kMessage;
  Bytes signature(16);
  CK_ULONG length = signature.size();
  EXPECT_EQ(C_Sign(device.h(), data.data(), data.size(), signature.data(), &length), CKR_BUFFER_TOO_SMALL);
  // The caller learns the size needed, 1024 / 8 = 128, and not the 16 it passed in.
  EXPECT_EQ(length, 128u);
  auto sign = device.requests(22);
  ASSERT_EQ(sign.size(), 1u);
  // Unlike a query without a buffer, this call does reach the device, with the caller's capacity
  // of 16 in field 11.
  EXPECT_EQ(sign[0].u(11), 16u);
  signature.resize(length);
  // No second C_SignInit: length still holds 128 from the refusal, which is now also the buffer's
  // size.
  EXPECT_EQ(C_Sign(device.h(), data.data(), data.size(), signature.data(), &length), CKR_OK);
  Pkey key = rsaPublicKey(device.h(), pair.publicKey);
  EXPECT_TRUE(verifyRsa(key.get(), "SHA256", RsaPadding::Pkcs1, kMessage, signature));
}

}  // namespace

// Multi-part signing and verification: inputs go out in chunks of at most
// 2000 bytes, a refusal ends the series, and asking for the signature's
// length does not end the operation.
#include <gtest/gtest.h>

#include "crafted_answer.h"
#include "device_keys.h"
#include "logged_in.h"
#include "openssl_check.h"

namespace {

using namespace device_testing;

// The bytes run 3, 10, 17 and repeat after 256, which does not divide 2000, so chunks sent in the
// wrong order would change the signature.
Bytes pattern(size_t size) {
  Bytes data(size);
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
  return data;
}

// Field 4 holds the data of an update request. The result keeps the sending order, so tests can
// compare sizes and sequence in one step.
std::vector<size_t> chunkSizes(const std::vector<devsim::Message>& requests) {
  std::vector<size_t> sizes;
  for (const devsim::Message& m : requests) sizes.push_back(m.bytes(4).size());
  return sizes;
}

TEST(MultipartSign, ChunksOf2000AndASignatureOpenSslAccepts) {
  LoggedIn device;
  KeyPair pair = generateRsaPair(device.h(), 2048);
  CK_MECHANISM mechanism{CKM_SHA256_RSA_PKCS, nullptr, 0};
  ASSERT_EQ(C_SignInit(device.h(), &mechanism, pair.privateKey), CKR_OK);
  Bytes data = pattern(4500);
  ASSERT_EQ(C_SignUpdate(device.h(), data.data(), data.size()), CKR_OK);
  EXPECT_EQ(chunkSizes(device.requests(25)), (std::vector<size_t>{2000, 2000, 500}));

  // A length query answers without the device and leaves the operation running.
  device.clearRequests();
  CK_ULONG length = 0;
  EXPECT_EQ(C_SignFinal(device.h(), nullptr, &length), CKR_OK);
  // An upper bound, not the exact size: a 2048-bit key signs with 256 bytes. The real call
  // corrects length, and the resize below drops the unused half.
  EXPECT_EQ(length, 512u);
  EXPECT_TRUE(device.requests().empty());

  Bytes signature(length);
  ASSERT_EQ(C_SignFinal(device.h(), signature.data(), &length), CKR_OK);
  ASSERT_EQ(length, 256u);
  signature.resize(length);
  auto final = device.requests(27);
  ASSERT_EQ(final.size(), 1u);
  EXPECT_FALSE(final[0].has(11));
  Pkey key = rsaPublicKey(device.h(), pair.publicKey);
  EXPECT_TRUE(verifyRsa(key.get(), "SHA256", RsaPadding::Pkcs1, data, signature));

  ASSERT_EQ(C_VerifyInit(device.h(), &mechanism, pair.publicKey), CKR_OK);
  ASSERT_EQ(C_VerifyUpdate(device.h(), data.data(), data.size()), CKR_OK);
  EXPECT_EQ(C_VerifyFinal(device.h(), signature.data(), signature.size()), CKR_OK);
  // Verification updates go out under their own function number but are cut at the same limit.
  EXPECT_EQ(chunkSizes(device.requests(26)), (std::vector<size_t>{2000, 2000, 500}));
}

TEST(MultipartSign, HmacOverChunksMatchesOpenSsl) {
  LoggedIn device;
  Bytes secret = bytesOf("0123456789abcdef0123456789abcdef");
  CK_OBJECT_HANDLE key = createSecretKey(device.h(), CKK_GENERIC_SECRET, secret);
  CK_MECHANISM mechanism{CKM_SHA256_HMAC, nullptr, 0};
  ASSERT_EQ(C_SignInit(device.h(), &mechanism, key), CKR_OK);
  Bytes data = pattern(6001);
  ASSERT_EQ(C_SignUpdate(device.h(), data.data(), 2500), CKR_OK);
  ASSERT_EQ(C_SignUpdate(device.h(), data.data() + 2500, data.size() - 2500), CKR_OK);
  // Each call is split on its own and nothing is held back to fill a chunk: 2500 gives 2000 and
  // 500, the remaining 3501 give 2000 and 1501.
  EXPECT_EQ(chunkSizes(device.requests(25)), (std::vector<size_t>{2000, 500, 2000, 1501}));
  // More than the 32 bytes of an HMAC with SHA-256; the reported length trims it.
  Bytes mac(64);
  CK_ULONG length = mac.size();
  ASSERT_EQ(C_SignFinal(device.h(), mac.data(), &length), CKR_OK);
  mac.resize(length);
  EXPECT_EQ(mac, hmacOf("SHA256", secret, data));
}

TEST(MultipartSign, ARefusalAtTheSecondChunkStopsTheSeries) {
  LoggedIn device;
  // No operation runs on the device, so it refuses every chunk; the test
  // answers the first one with success in its place.
  answerNextWith(device, CKR_OK);
  Bytes data = pattern(4500);
  EXPECT_EQ(C_SignUpdate(device.h(), data.data(), data.size()), CKR_OPERATION_NOT_INITIALIZED);
  // The remaining 500 bytes stay unsent once the second chunk is refused.
  EXPECT_EQ(chunkSizes(device.requests(25)), (std::vector<size_t>{2000, 2000}));
}

TEST(MultipartSign, ARefusedFirstChunkSendsNoOther) {
  LoggedIn device;
  Bytes data = pattern(4500);
  // No operation was started: the token refuses the first chunk.
  EXPECT_EQ(C_SignUpdate(device.h(), data.data(), data.size()), CKR_OPERATION_NOT_INITIALIZED);
  // One request instead of three: the first refusal already ends the loop.
  EXPECT_EQ(device.requests(25).size(), 1u);
}

TEST(MultipartVerify, AnEmptyPartIsOneEmptyUpdate) {
  LoggedIn device;
  CK_OBJECT_HANDLE key = createSecretKey(device.h(), CKK_GENERIC_SECRET, Bytes(32, 2));
  CK_MECHANISM mechanism{CKM_SHA256_HMAC, nullptr, 0};
  ASSERT_EQ(C_VerifyInit(device.h(), &mechanism, key), CKR_OK);
  // A null part of length 0 is valid here, while C_SignUpdate refuses it. It still costs one
  // request, which carries no data.
  EXPECT_EQ(C_VerifyUpdate(device.h(), nullptr, 0), CKR_OK);
  EXPECT_EQ(chunkSizes(device.requests(26)), (std::vector<size_t>{0}));
  // The reference is the HMAC of an empty message, so the final check passes only if the empty
  // update added nothing and kept the operation alive.
  Bytes mac = hmacOf("SHA256", Bytes(32, 2), Bytes());
  EXPECT_EQ(C_VerifyFinal(device.h(), mac.data(), mac.size()), CKR_OK);
}

}  // namespace

// Digests on the device against OpenSSL: single- and multi-part, length
// queries that leave the operation running, and chunked updates.
#include <gtest/gtest.h>

#include "crafted_answer.h"
#include "device_keys.h"
#include "logged_in.h"
#include "openssl_check.h"

namespace {

using namespace device_testing;

// The bytes run 1, 14, 27 and repeat after 256. Since 2000 is no multiple of 256, each chunk
// starts at a different point of the cycle (the second with 145), so swapped or repeated chunks
// change the digest.
Bytes pattern(size_t size) {
  Bytes data(size);
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 13 + 1);
  return data;
}

// ASSERT_EQ returns from the enclosing function, which therefore must be void. A failure here ends
// the helper, not the calling test, whose later checks still run.
void digestInit(CK_SESSION_HANDLE session, CK_MECHANISM_TYPE type = CKM_SHA256) {
  CK_MECHANISM mechanism{type, nullptr, 0};
  ASSERT_EQ(C_DigestInit(session, &mechanism), CKR_OK);
}

struct DigestCase {
  const char* name;
  CK_MECHANISM_TYPE mechanism;
  const char* digest;
};

class SinglePartDigest : public ::testing::TestWithParam<DigestCase> {};

TEST_P(SinglePartDigest, MatchesOpenSsl) {
  LoggedIn device;
  digestInit(device.h(), GetParam().mechanism);
  Bytes data = bytesOf("digest me");
  // Room for the longest of the three, SHA-512; the resize then trims to 20, 32 or 64 bytes.
  Bytes digest(64);
  CK_ULONG length = digest.size();
  ASSERT_EQ(C_Digest(device.h(), data.data(), data.size(), digest.data(), &length), CKR_OK);
  digest.resize(length);
  EXPECT_EQ(digest, digestOf(GetParam().digest, data));
}

INSTANTIATE_TEST_SUITE_P(Digests, SinglePartDigest,
                         ::testing::Values(DigestCase{"Sha1", CKM_SHA_1, "SHA1"},
                                           DigestCase{"Sha256", CKM_SHA256, "SHA256"},
                                           DigestCase{"Sha512", CKM_SHA512, "SHA512"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DigestRequests, InitSendsTheMechanismWithoutALength) {
  LoggedIn device;
  digestInit(device.h());
  auto init = device.requests(29);
  ASSERT_EQ(init.size(), 1u);
  devsim::Message mechanism = init[0].sub(3);
  EXPECT_EQ(mechanism.u(1), CKM_SHA256);
  // An absent parameter leaves the field out altogether instead of sending a zero.
  EXPECT_FALSE(mechanism.has(2));
}

TEST(DigestLength, WithoutABufferIsAQueryThatKeepsTheOperation) {
  LoggedIn device;
  digestInit(device.h());
  device.clearRequests();
  Bytes data = bytesOf("asked twice");
  CK_ULONG length = 0;
  ASSERT_EQ(C_Digest(device.h(), data.data(), data.size(), nullptr, &length), CKR_OK);
  EXPECT_EQ(length, 32u);
  auto sent = device.requests();
  ASSERT_EQ(sent.size(), 1u) << "only the length query; the data is not sent";
  // The query uses the same function number as the request behind C_DigestFinal; field 7 marks it
  // as asking for the length only.
  EXPECT_EQ(sent[0].function(), 32u);
  EXPECT_EQ(sent[0].u(7), 1u);

  Bytes digest(length);
  // Only this call sends the data. Had the query sent it too, the device would have hashed it
  // twice and the comparison would fail.
  ASSERT_EQ(C_Digest(device.h(), data.data(), data.size(), digest.data(), &length), CKR_OK);
  EXPECT_EQ(digest, digestOf("SHA256", data));
}

TEST(DigestLength, NeitherDataNorBufferIsAQueryToo) {
  LoggedIn device;
  digestInit(device.h());
  CK_ULONG length = 0;
  // With no data and no buffer, the call is taken as a question for the length, not as the digest
  // of an empty message, so the operation must still accept data afterwards.
  ASSERT_EQ(C_Digest(device.h(), nullptr, 0, nullptr, &length), CKR_OK);
  EXPECT_EQ(length, 32u);
  Bytes data = bytesOf("still running"), digest(32);
  ASSERT_EQ(C_Digest(device.h(), data.data(), data.size(), digest.data(), &length), CKR_OK);
  EXPECT_EQ(digest, digestOf("SHA256", data));
}

TEST(DigestLength, FinalWithoutALengthIsRefusedWithoutTraffic) {
  LoggedIn device;
  digestInit(device.h());
  device.clearRequests();
  CK_BYTE digest[32];
  EXPECT_EQ(C_DigestFinal(device.h(), digest, nullptr), CKR_ARGUMENTS_BAD);
  // A null buffer alone would be a length query, but without a length pointer there is nowhere to
  // put the answer.
  EXPECT_EQ(C_DigestFinal(device.h(), nullptr, nullptr), CKR_ARGUMENTS_BAD);
  EXPECT_EQ(C_Digest(device.h(), digest, 4, digest, nullptr), CKR_ARGUMENTS_BAD);
  EXPECT_TRUE(device.requests().empty());
}

TEST(DigestLength, ABufferTooSmallKeepsTheOperation) {
  LoggedIn device;
  digestInit(device.h());
  Bytes data = bytesOf("abc");
  ASSERT_EQ(C_DigestUpdate(device.h(), data.data(), data.size()), CKR_OK);
  CK_BYTE small[8];
  CK_ULONG length = sizeof small;
  // The 8 bytes offered are too few for SHA-256. The call writes 32 back, which sizes the retry;
  // the data is not sent again, so the device must have kept its hash state.
  EXPECT_EQ(C_DigestFinal(device.h(), small, &length), CKR_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 32u);
  Bytes digest(length);
  ASSERT_EQ(C_DigestFinal(device.h(), digest.data(), &length), CKR_OK);
  EXPECT_EQ(digest, digestOf("SHA256", data));
}

TEST(MultipartDigest, GoesOutIn2000ByteChunks) {
  LoggedIn device;
  digestInit(device.h());
  Bytes data = pattern(4500);
  ASSERT_EQ(C_DigestUpdate(device.h(), data.data(), data.size()), CKR_OK);
  std::vector<size_t> sizes;
  // Collected in sending order, so the comparison checks the order of the chunks as well as their
  // sizes.
  for (const devsim::Message& m : device.requests(31)) sizes.push_back(m.bytes(4).size());
  EXPECT_EQ(sizes, (std::vector<size_t>{2000, 2000, 500}));
  Bytes digest(32);
  CK_ULONG length = digest.size();
  ASSERT_EQ(C_DigestFinal(device.h(), digest.data(), &length), CKR_OK);
  EXPECT_EQ(digest, digestOf("SHA256", data));
  auto final = device.requests(32);
  ASSERT_EQ(final.size(), 1u);
  EXPECT_EQ(final[0].u(11), 32u);
}

TEST(MultipartDigest, SingleCallOfLongDataIsChunkedToo) {
  LoggedIn device;
  digestInit(device.h());
  // One byte more than two full chunks, so the third request carries a single byte.
  Bytes data = pattern(4001);
  Bytes digest(32);
  CK_ULONG length = digest.size();
  ASSERT_EQ(C_Digest(device.h(), data.data(), data.size(), digest.data(), &length), CKR_OK);
  EXPECT_EQ(device.requests(31).size(), 3u);
  EXPECT_EQ(digest, digestOf("SHA256", data));
}

TEST(MultipartDigest, ARefusalAtTheSecondChunkStopsTheSeries) {
  LoggedIn device;
  // No digest runs on the device, so it refuses every chunk; the test
  // answers the first one with success in its place.
  answerNextWith(device, CKR_OK);
  Bytes data = pattern(4500);
  // The device's own refusal code reaches the caller unchanged.
  EXPECT_EQ(C_DigestUpdate(device.h(), data.data(), data.size()), CKR_OPERATION_NOT_INITIALIZED);
  // Three chunks were due; the last 500 bytes are not sent after the refusal.
  EXPECT_EQ(device.requests(31).size(), 2u);
}

TEST(MultipartDigest, AFailedExchangeAtTheSecondChunkStopsTheSeries) {
  LoggedIn device;
  digestInit(device.h());
  device.clearRequests();
  answerNextWith(device, CKR_OK);
  // The first chunk uses up the prepared success, so the garbage hits the second. An unreadable
  // answer carries no result code from the device, hence the library's own CKR_FUNCTION_FAILED.
  device.sim.injectFault(kSerial, devsim::Fault::Garbage);
  Bytes data = pattern(4500);
  EXPECT_EQ(C_DigestUpdate(device.h(), data.data(), data.size()), CKR_FUNCTION_FAILED);
  EXPECT_EQ(device.requests(31).size(), 2u);
}

TEST(DigestKey, DigestsTheKeysValue) {
  LoggedIn device;
  Bytes value(32, 0x3C);
  CK_OBJECT_HANDLE key = createSecretKey(device.h(), CKK_GENERIC_SECRET, value);
  digestInit(device.h());
  ASSERT_EQ(C_DigestKey(device.h(), key), CKR_OK);
  // The request names the key by its handle; the hashing of its value happens on the device.
  EXPECT_EQ(device.requests(50).at(0).u(6), key);
  Bytes digest(32);
  CK_ULONG length = digest.size();
  ASSERT_EQ(C_DigestFinal(device.h(), digest.data(), &length), CKR_OK);
  // The test chose the value itself, so OpenSSL can digest the same 32 bytes.
  EXPECT_EQ(digest, digestOf("SHA256", value));
}

}  // namespace

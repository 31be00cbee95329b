// Encryption and decryption on the device, checked with OpenSSL: AES in CBC,
// ECB and GCM, RSA with PKCS#1 and OAEP; length queries and short buffers
// leave the operation running.
#include <gtest/gtest.h>

#include <cstring>

#include "crafted_answer.h"
#include "device_keys.h"
#include "logged_in.h"
#include "openssl_check.h"

namespace {

using namespace device_testing;

// Sixteen bytes, so every OpenSSL cipher this key is paired with must be an AES-128 one; a longer
// key needs other cipher names too.
const Bytes kAesKey = {0x2B, 0x7E, 0x15, 0x16, 0x28, 0xAE, 0xD2, 0xA6, 0xAB, 0xF7, 0x15, 0x88, 0x09, 0xCF, 0x4F, 0x3C};
const Bytes kIv = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// Counts upwards from 0, so the 16-byte blocks of one input all differ up to 256 bytes. In ECB,
// where equal blocks encrypt alike, swapped or repeated blocks would otherwise go unnoticed.
Bytes blocks(size_t size) {
  Bytes data(size);
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i);
  return data;
}

// Without padding plainSize must be a multiple of 16 and cipherSize equals it; with padding
// cipherSize is the next multiple above, so 40 gives 48.
struct AesCase {
  const char* name;
  CK_MECHANISM_TYPE mechanism;
  const char* cipher;
  bool withIv;
  bool padding;
  size_t plainSize;
  size_t cipherSize;
};

class AesSinglePart : public ::testing::TestWithParam<AesCase> {};

TEST_P(AesSinglePart, LengthQueryThenResultThenDecryption) {
  const AesCase& c = GetParam();
  LoggedIn device;
  CK_OBJECT_HANDLE key = createSecretKey(device.h(), CKK_AES, kAesKey);
  Bytes iv = kIv;
  // The mechanism points into the local iv, which therefore has to live until C_DecryptInit has
  // used it again. ECB takes no parameter: null and 0.
  CK_MECHANISM mechanism{c.mechanism, c.withIv ? iv.data() : nullptr, c.withIv ? iv.size() : 0};
  Bytes plain = blocks(c.plainSize);

  ASSERT_EQ(C_EncryptInit(device.h(), &mechanism, key), CKR_OK);
  // Dropping the requests of key creation and C_EncryptInit leaves those of the length query
  // alone, so the count of one below shows that the query reached the device, in a single request.
  device.clearRequests();
  CK_ULONG length = 0;
  ASSERT_EQ(C_Encrypt(device.h(), plain.data(), plain.size(), nullptr, &length), CKR_OK);
  EXPECT_EQ(length, c.cipherSize);
  auto query = device.requests(3);
  ASSERT_EQ(query.size(), 1u);
  EXPECT_TRUE(query[0].find(7, devsim::kVarint) && query[0].u(7) == 1) << "length only";

  Bytes encrypted(length);
  // No new C_EncryptInit comes before this call: it succeeds only if the length query left the
  // operation running. The queried length is also the exact room offered.
  ASSERT_EQ(C_Encrypt(device.h(), plain.data(), plain.size(), encrypted.data(), &length), CKR_OK);
  encrypted.resize(length);
  EXPECT_EQ(encrypted, encryptWith(c.cipher, kAesKey, c.withIv ? kIv : Bytes(), plain, c.padding));

  ASSERT_EQ(C_DecryptInit(device.h(), &mechanism, key), CKR_OK);
  CK_ULONG plainLength = 0;
  ASSERT_EQ(C_Decrypt(device.h(), encrypted.data(), encrypted.size(), nullptr, &plainLength), CKR_OK);
  // Only a lower bound: how much padding there is shows after decryption. For CbcPad a query on 48
  // bytes may answer 48 although 40 come out, hence the resize after the real call.
  EXPECT_GE(plainLength, plain.size());
  Bytes decrypted(plainLength);
  ASSERT_EQ(C_Decrypt(device.h(), encrypted.data(), encrypted.size(), decrypted.data(), &plainLength), CKR_OK);
  decrypted.resize(plainLength);
  EXPECT_EQ(decrypted, plain);
}

// CbcPad is the case whose lengths differ: 40 bytes fill two blocks and half of a third, and 8
// bytes of padding complete it to 48. The unpadded cases use whole blocks, since the modes refuse
// anything else.
INSTANTIATE_TEST_SUITE_P(
    Modes, AesSinglePart,
    ::testing::Values(AesCase{"Cbc", CKM_AES_CBC, "AES-128-CBC", true, false, 64, 64},
                      AesCase{"CbcPad", CKM_AES_CBC_PAD, "AES-128-CBC", true, true, 40, 48},
                      AesCase{"Ecb", CKM_AES_ECB, "AES-128-ECB", false, false, 48, 48}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AesMultiPart, UpdatesAndAnEmptyFinalReportLengthZero) {
  LoggedIn device;
  CK_OBJECT_HANDLE key = createSecretKey(device.h(), CKK_AES, kAesKey);
  Bytes iv = kIv;
  CK_MECHANISM mechanism{CKM_AES_CBC, iv.data(), iv.size()};
  Bytes plain = blocks(96);
  ASSERT_EQ(C_EncryptInit(device.h(), &mechanism, key), CKR_OK);
  Bytes out(96);
  CK_ULONG first = 64;
  // The length goes in as the room left and comes back as the bytes written. 64 bytes are four
  // whole blocks, so all of them can come out at once.
  ASSERT_EQ(C_EncryptUpdate(device.h(), plain.data(), 64, out.data(), &first), CKR_OK);
  ASSERT_EQ(first, 64u);
  CK_ULONG second = 32;
  // CBC chains this part to the last cipher block of the first. Comparing with one OpenSSL
  // encryption of all 96 bytes shows that the chain survived between the two calls.
  ASSERT_EQ(C_EncryptUpdate(device.h(), plain.data() + 64, 32, out.data() + 64, &second), CKR_OK);
  ASSERT_EQ(second, 32u);
  CK_BYTE last[16];
  CK_ULONG lastLength = sizeof last;
  ASSERT_EQ(C_EncryptFinal(device.h(), last, &lastLength), CKR_OK);
  EXPECT_EQ(lastLength, 0u) << "nothing was left; the caller's 16 must not stand";
  EXPECT_EQ(out, encryptWith("AES-128-CBC", kAesKey, kIv, plain, false));
}

TEST(AesMultiPart, ABufferTooSmallKeepsTheOperation) {
  LoggedIn device;
  CK_OBJECT_HANDLE key = createSecretKey(device.h(), CKK_AES, kAesKey);
  CK_MECHANISM mechanism{CKM_AES_ECB, nullptr, 0};
  Bytes plain = blocks(32);
  ASSERT_EQ(C_EncryptInit(device.h(), &mechanism, key), CKR_OK);
  Bytes out(32);
  // Room for one block where the input gives two: the call must refuse and report the 32 bytes it
  // needs.
  CK_ULONG length = 16;
  EXPECT_EQ(C_EncryptUpdate(device.h(), plain.data(), plain.size(), out.data(), &length), CKR_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 32u);
  // The refused call left 32 in length, which is now the room offered. The whole input is passed
  // again, without another C_EncryptInit.
  ASSERT_EQ(C_EncryptUpdate(device.h(), plain.data(), plain.size(), out.data(), &length), CKR_OK);
  EXPECT_EQ(out, encryptWith("AES-128-ECB", kAesKey, {}, plain, false));
}

TEST(AesGcm, ParametersWithPointersTravelWithTheirData) {
  LoggedIn device;
  CK_OBJECT_HANDLE key = createSecretKey(device.h(), CKK_AES, kAesKey);
  Bytes iv(12, 0x5A), aad = bytesOf("header");
  CK_GCM_PARAMS params{};
  params.pIv = iv.data();
  params.ulIvLen = iv.size();
  // The same IV length in bits: 12 bytes are 96.
  params.ulIvBits = iv.size() * 8;
  params.pAAD = aad.data();
  params.ulAADLen = aad.size();
  params.ulTagBits = 128;
  CK_MECHANISM mechanism{CKM_AES_GCM, &params, sizeof params};
  Bytes plain = blocks(40);
  ASSERT_EQ(C_EncryptInit(device.h(), &mechanism, key), CKR_OK);
  Bytes sealed(80);
  CK_ULONG length = sealed.size();
  ASSERT_EQ(C_Encrypt(device.h(), plain.data(), plain.size(), sealed.data(), &length), CKR_OK);
  sealed.resize(length);
  // GCM adds no padding, and the 128-bit tag follows the ciphertext: 40 + 16 = 56 bytes of the 80
  // offered.
  ASSERT_EQ(sealed.size(), plain.size() + 16);

  // The parameter carried no address of this process: the IV and AAD follow
  // the structure, located by their offsets.
  devsim::Message sent = device.requests(2).at(0).sub(3);
  Bytes carried = sent.bytes(3);
  ASSERT_EQ(carried.size(), sizeof params + iv.size() + aad.size());
  // The declared length covers the appended IV and AAD as well, not just the structure.
  EXPECT_EQ(sent.u(2), carried.size());
  uint64_t ivOffset, aadOffset;
  // The slots of the two pointers hold 64-bit offsets from the start of the parameter, so they are
  // copied out as integers and never followed.
  std::memcpy(&ivOffset, carried.data() + offsetof(CK_GCM_PARAMS, pIv), 8);
  std::memcpy(&aadOffset, carried.data() + offsetof(CK_GCM_PARAMS, pAAD), 8);
  EXPECT_EQ(ivOffset, sizeof params);
  EXPECT_EQ(aadOffset, sizeof params + iv.size());

  // OpenSSL opens what the device sealed.
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  Bytes opened(plain.size());
  int written = 0, last = 0;
  ASSERT_EQ(EVP_DecryptInit_ex(ctx, EVP_aes_128_gcm(), nullptr, nullptr, nullptr), 1);
  // The order matters to OpenSSL: first the cipher, then the IV length, and only then the key and
  // IV, which are read with that length.
  ASSERT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr), 1);
  ASSERT_EQ(EVP_DecryptInit_ex(ctx, nullptr, nullptr, kAesKey.data(), iv.data()), 1);
  // A null output marks the input as AAD, which has to go in before any ciphertext. The count it
  // leaves in written is replaced by the next call.
  ASSERT_EQ(EVP_DecryptUpdate(ctx, nullptr, &written, aad.data(), static_cast<int>(aad.size())), 1);
  // Only the first 40 bytes are ciphertext; the 16 after them are the tag and are handed over
  // separately.
  ASSERT_EQ(EVP_DecryptUpdate(ctx, opened.data(), &written, sealed.data(), static_cast<int>(plain.size())), 1);
  ASSERT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, sealed.data() + plain.size()), 1);
  // The tag is compared here, so 1 means that key, IV, AAD and ciphertext all agree with what the
  // device used. A wrong AAD offset on the device would show here.
  EXPECT_EQ(EVP_DecryptFinal_ex(ctx, opened.data() + written, &last), 1);
  EVP_CIPHER_CTX_free(ctx);
  EXPECT_EQ(opened, plain);
}

TEST(RsaEncryption, Pkcs1FromOpenSslDecryptsOnTheDevice) {
  LoggedIn device;
  KeyPair pair = generateRsaPair(device.h(), 2048);
  Pkey key = rsaPublicKey(device.h(), pair.publicKey);
  Bytes secret = bytesOf("session key material");
  Bytes encrypted = rsaEncryptPkcs1(key.get(), secret);
  CK_MECHANISM mechanism{CKM_RSA_PKCS, nullptr, 0};
  ASSERT_EQ(C_DecryptInit(device.h(), &mechanism, pair.privateKey), CKR_OK);
  // 256 bytes is the modulus size of a 2048-bit key and thus room for any plaintext. The padding
  // is stripped on the device, so length drops to the 20 bytes of the secret.
  Bytes plain(256);
  CK_ULONG length = plain.size();
  ASSERT_EQ(C_Decrypt(device.h(), encrypted.data(), encrypted.size(), plain.data(), &length), CKR_OK);
  plain.resize(length);
  EXPECT_EQ(plain, secret);
}

// OAEP is randomised, so the ciphertext cannot be compared with one from OpenSSL; the test looks
// at the request and then decrypts on the device.
TEST(RsaEncryption, OaepTravelsStructuredAndRoundTrips) {
  LoggedIn device;
  KeyPair pair = generateRsaPair(device.h(), 2048);
  CK_RSA_PKCS_OAEP_PARAMS params{CKM_SHA_1, CKG_MGF1_SHA1, CKZ_DATA_SPECIFIED, nullptr, 0};
  CK_MECHANISM mechanism{CKM_RSA_PKCS_OAEP, &params, sizeof params};
  Bytes secret = bytesOf("oaep secret");
  ASSERT_EQ(C_EncryptInit(device.h(), &mechanism, pair.publicKey), CKR_OK);
  Bytes encrypted(256);
  CK_ULONG length = encrypted.size();
  ASSERT_EQ(C_Encrypt(device.h(), secret.data(), secret.size(), encrypted.data(), &length), CKR_OK);
  encrypted.resize(length);
  devsim::Message sent = device.requests(2).at(0).sub(3);
  EXPECT_TRUE(sent.has(4)) << "OAEP travels structured";
  // Field 3 is where the GCM test finds its flattened parameter; here it must be absent, so the
  // parameter is not sent in both forms.
  EXPECT_FALSE(sent.has(3));

  ASSERT_EQ(C_DecryptInit(device.h(), &mechanism, pair.privateKey), CKR_OK);
  Bytes plain(256);
  // length still holds the ciphertext size from C_Encrypt and has to be set to the room again.
  length = plain.size();
  ASSERT_EQ(C_Decrypt(device.h(), encrypted.data(), encrypted.size(), plain.data(), &length), CKR_OK);
  plain.resize(length);
  EXPECT_EQ(plain, secret);
}

TEST(DeviceOutput, LongerThanTheBufferFailsTheCall) {
  LoggedIn device;
  CK_OBJECT_HANDLE key = createSecretKey(device.h(), CKK_AES, kAesKey);
  CK_MECHANISM mechanism{CKM_AES_ECB, nullptr, 0};
  ASSERT_EQ(C_DecryptInit(device.h(), &mechanism, key), CKR_OK);
  // Set after C_DecryptInit, so that the crafted answer meets C_Decrypt. It brings 300 bytes for a
  // buffer of 256, and says so in its length field too.
  answerNextWith(device, CKR_OK, devsim::ProtoWriter().bytes(3, Bytes(300, 0x11)).varint(4, 300));
  Bytes in(256), out(256, 0xEE);
  CK_ULONG length = out.size();
  EXPECT_EQ(C_Decrypt(device.h(), in.data(), in.size(), out.data(), &length), CKR_FUNCTION_FAILED);
}

TEST(DeviceOutput, AClaimedLengthBeyondTheBufferIsNoSuccess) {
  LoggedIn device;
  CK_OBJECT_HANDLE key = createSecretKey(device.h(), CKK_AES, kAesKey);
  CK_MECHANISM mechanism{CKM_AES_ECB, nullptr, 0};
  ASSERT_EQ(C_EncryptInit(device.h(), &mechanism, key), CKR_OK);
  // A success that claims 64 bytes and brings none, for a caller with room for 16. The claim is
  // reported as the length needed, with CKR_BUFFER_TOO_SMALL in place of the device's CKR_OK.
  answerNextWith(device, CKR_OK, devsim::ProtoWriter().varint(4, 64));
  Bytes in(16), out(16);
  CK_ULONG length = out.size();
  EXPECT_EQ(C_Encrypt(device.h(), in.data(), in.size(), out.data(), &length), CKR_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 64u);
}

// A mechanism without parts: the input is out of range and never travels.
// (The refusal ends the operation; single_part_in_parts_test.cpp.)
TEST(DeviceOutput, ARequestTooLargeForTheExchangeIsNotSent) {
  LoggedIn device;
  KeyPair pair = generateRsaPair(device.h(), 1024);
  CK_MECHANISM mechanism{CKM_RSA_PKCS, nullptr, 0};
  ASSERT_EQ(C_EncryptInit(device.h(), &mechanism, pair.publicKey), CKR_OK);
  device.clearRequests();
  // PKCS#1 padding takes at least 11 bytes, so a 1024-bit key accepts at most 128 - 11 = 117; 2112
  // is far beyond it.
  Bytes in(2112), out(2112);
  CK_ULONG length = out.size();
  EXPECT_EQ(C_Encrypt(device.h(), in.data(), in.size(), out.data(), &length), CKR_DATA_LEN_RANGE);
  // Other requests may be sent, or none at all; what must not appear is one with input bytes in
  // field 4.
  for (const devsim::Message& request : device.requests()) {
    EXPECT_FALSE(request.has(4) && !request.bytes(4).empty()) << "function " << request.function();
  }
}

}  // namespace

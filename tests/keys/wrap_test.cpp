// Wrapping and unwrapping keys on the device, with OpenSSL checking the
// wrapped bytes; lengths the device reports are held to what arrived.
#include <gtest/gtest.h>

#include <cstring>

#include "crafted_answer.h"
#include "device_keys.h"
#include "logged_in.h"
#include "openssl_check.h"

namespace {

using namespace device_testing;

// 16 bytes long, matching the AES-128 wrap cipher that aesKeyWrap uses; a longer key would need
// another cipher there.
const Bytes kKek = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
const Bytes kKeyValue = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                         0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};

// RFC 3394 with OpenSSL.
Bytes aesKeyWrap(const Bytes& kek, const Bytes& key) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // OpenSSL refuses wrap ciphers through the EVP interface unless this flag is set before the
  // cipher is initialised.
  EVP_CIPHER_CTX_set_flags(ctx, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
  // Key wrap adds one 8-byte block to the key: 16 bytes become 24.
  Bytes out(key.size() + 8);
  int written = 0, last = 0;
  // The null IV selects the standard initial value. The chain stops at the first failing step, and
  // the context is freed either way; a failure returns an empty result, which cannot equal a
  // wrapped key.
  bool ok = EVP_EncryptInit_ex(ctx, EVP_aes_128_wrap(), nullptr, kek.data(), nullptr) == 1 &&
            EVP_EncryptUpdate(ctx, out.data(), &written, key.data(), static_cast<int>(key.size())) == 1 &&
            EVP_EncryptFinal_ex(ctx, out.data() + written, &last) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return {};
  out.resize(written + last);
  return out;
}

// Unwraps into an AES session key that is extractable and not sensitive, so that the caller can
// read CKA_VALUE and compare it. The wrapped bytes are taken by value because C_UnwrapKey wants a
// pointer to non-const data. A wrong return code is recorded without ending the test, and the
// handle is returned all the same.
CK_OBJECT_HANDLE unwrapAes(CK_SESSION_HANDLE session, CK_MECHANISM* mechanism, CK_OBJECT_HANDLE unwrappingKey,
                           Bytes wrapped, CK_RV expected = CKR_OK) {
  CK_OBJECT_CLASS keyClass = CKO_SECRET_KEY;
  CK_KEY_TYPE aes = CKK_AES;
  CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
  CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &keyClass, sizeof keyClass}, {CKA_KEY_TYPE, &aes, sizeof aes},
                         {CKA_TOKEN, &no, 1},                     {CKA_SENSITIVE, &no, 1},
                         {CKA_EXTRACTABLE, &yes, 1}};
  CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
  EXPECT_EQ(C_UnwrapKey(session, mechanism, unwrappingKey, wrapped.data(), wrapped.size(), tmpl, 5, &key), expected);
  return key;
}

TEST(AesKeyWrap, MatchesOpenSslAndUnwrapsToTheSameKey) {
  LoggedIn device;
  CK_OBJECT_HANDLE kek = createSecretKey(device.h(), CKK_AES, kKek);
  CK_OBJECT_HANDLE key = createSecretKey(device.h(), CKK_AES, kKeyValue);
  CK_MECHANISM mechanism{CKM_AES_KEY_WRAP, nullptr, 0};
  // Creating the two keys caused requests too; clearing them leaves only the traffic of the wrap
  // calls to be looked at.
  device.clearRequests();

  // The usual two steps: a null buffer asks for the length, then the same variable goes in as the
  // buffer size and comes out as the bytes written.
  CK_ULONG length = 0;
  ASSERT_EQ(C_WrapKey(device.h(), &mechanism, kek, key, nullptr, &length), CKR_OK);
  EXPECT_EQ(length, 24u);
  Bytes wrapped(length);
  ASSERT_EQ(C_WrapKey(device.h(), &mechanism, kek, key, wrapped.data(), &length), CKR_OK);
  ASSERT_EQ(length, 24u);
  EXPECT_EQ(wrapped, aesKeyWrap(kKek, kKeyValue));

  auto requests = device.requests(43);
  // The length query goes to the device as well, so there are two requests; the second is the one
  // that had a buffer.
  ASSERT_EQ(requests.size(), 2u);
  // The order is easy to swap: C_WrapKey takes the wrapping key first, while in the request field
  // 6 is the key being wrapped and field 12 the wrapping key. Field 11 carries the size of the
  // caller's buffer.
  EXPECT_EQ(requests[1].u(6), key);
  EXPECT_EQ(requests[1].u(12), kek);
  EXPECT_EQ(requests[1].u(11), 24u);
  EXPECT_EQ(requests[1].sub(3).u(2), 0u) << "parameter length travels with the mechanism";

  // Comparing with OpenSSL covers only the wrapping; reading the value back covers the way in.
  CK_OBJECT_HANDLE unwrapped = unwrapAes(device.h(), &mechanism, kek, wrapped);
  EXPECT_EQ(attribute(device.h(), unwrapped, CKA_VALUE), kKeyValue);
}

TEST(AesKeyWrap, ABufferOfLengthZeroIsTooSmallWithoutTraffic) {
  LoggedIn device;
  CK_MECHANISM mechanism{CKM_AES_KEY_WRAP, nullptr, 0};
  CK_BYTE buffer[32];
  // A real buffer with length 0 is not a length query; only a null buffer is. It is answered on
  // the host, so the handles 1 and 2 need not exist.
  CK_ULONG length = 0;
  EXPECT_EQ(C_WrapKey(device.h(), &mechanism, 1, 2, buffer, &length), CKR_BUFFER_TOO_SMALL);
  EXPECT_TRUE(device.requests().empty());
}

TEST(AesKeyWrap, ABufferTooSmallReportsTheLengthNeeded) {
  LoggedIn device;
  CK_OBJECT_HANDLE kek = createSecretKey(device.h(), CKK_AES, kKek);
  CK_OBJECT_HANDLE key = createSecretKey(device.h(), CKK_AES, kKeyValue);
  CK_MECHANISM mechanism{CKM_AES_KEY_WRAP, nullptr, 0};
  CK_BYTE buffer[8];
  // 8 bytes are offered where 24 are needed. The variable must come back as 24 so that the caller
  // can allocate and try again.
  CK_ULONG length = sizeof buffer;
  EXPECT_EQ(C_WrapKey(device.h(), &mechanism, kek, key, buffer, &length), CKR_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 24u);
}

TEST(WrapAnswers, TheLengthIsTheBytesThatArrived) {
  LoggedIn device;
  CK_MECHANISM mechanism{CKM_AES_KEY_WRAP, nullptr, 0};
  // In the answer, field 3 holds the wrapped bytes and field 4 the length the device states; here
  // they agree.
  answerNextWith(device, CKR_OK, devsim::ProtoWriter().bytes(3, Bytes(24, 0x77)).varint(4, 24));
  Bytes buffer(40, 0);
  CK_ULONG length = buffer.size();
  EXPECT_EQ(C_WrapKey(device.h(), &mechanism, 1, 2, buffer.data(), &length), CKR_OK);
  EXPECT_EQ(length, 24u);
  EXPECT_EQ(buffer[23], 0x77);
  // The first byte past the 24 that arrived is still the zero it started as.
  EXPECT_EQ(buffer[24], 0);
}

// A success that states more output than it delivered would pass the rest of
// the caller's buffer off as output.
TEST(WrapAnswers, AStatedLengthBeyondTheBytesThatArrivedIsADeviceError) {
  LoggedIn device;
  CK_MECHANISM mechanism{CKM_AES_KEY_WRAP, nullptr, 0};
  // The stated 40 fits the caller's 40-byte buffer exactly, so a check against the buffer would
  // let it pass; only comparing it with the 24 bytes delivered shows the mismatch.
  answerNextWith(device, CKR_OK, devsim::ProtoWriter().bytes(3, Bytes(24, 0x77)).varint(4, 40));
  Bytes buffer(40, 0);
  CK_ULONG length = buffer.size();
  EXPECT_EQ(C_WrapKey(device.h(), &mechanism, 1, 2, buffer.data(), &length), CKR_DEVICE_ERROR);
  EXPECT_EQ(length, 40u);
}

TEST(WrapAnswers, ALengthBeyondTheBufferIsNoSuccess) {
  LoggedIn device;
  CK_MECHANISM mechanism{CKM_AES_KEY_WRAP, nullptr, 0};
  // The device reports success but sends no bytes, only a length of 100. With a 40-byte buffer
  // that has to become CKR_BUFFER_TOO_SMALL, with the 100 passed on as the size needed.
  answerNextWith(device, CKR_OK, devsim::ProtoWriter().varint(4, 100));
  Bytes buffer(40, 0);
  CK_ULONG length = buffer.size();
  EXPECT_EQ(C_WrapKey(device.h(), &mechanism, 1, 2, buffer.data(), &length), CKR_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 100u);
}

TEST(RsaWrap, UnwrapSendsNoParameterWhateverTheCallerLeftInIt) {
  LoggedIn device;
  KeyPair pair = generateRsaPair(device.h(), 2048);
  CK_OBJECT_HANDLE key = createSecretKey(device.h(), CKK_AES, kKeyValue);
  CK_MECHANISM wrapMechanism{CKM_RSA_PKCS, nullptr, 0};
  // RSA output is as long as the modulus: 2048 bits are 256 bytes.
  Bytes wrapped(256);
  CK_ULONG length = wrapped.size();
  ASSERT_EQ(C_WrapKey(device.h(), &wrapMechanism, pair.publicKey, key, wrapped.data(), &length), CKR_OK);
  wrapped.resize(length);

  // PKCS #1 v1.5 takes no parameter, so these four bytes must not reach the device, nor make the
  // call fail.
  CK_BYTE stray[4] = {1, 2, 3, 4};
  CK_MECHANISM unwrapMechanism{CKM_RSA_PKCS, stray, sizeof stray};
  device.clearRequests();
  CK_OBJECT_HANDLE unwrapped = unwrapAes(device.h(), &unwrapMechanism, pair.privateKey, wrapped);
  EXPECT_EQ(attribute(device.h(), unwrapped, CKA_VALUE), kKeyValue);
  // The parameter is left out of the request without clearing the caller's own structure, which
  // may be used again.
  EXPECT_EQ(unwrapMechanism.pParameter, stray);
  EXPECT_EQ(unwrapMechanism.ulParameterLen, sizeof stray);
  // Nested message 3 is the mechanism: field 2 its parameter length, field 3 the parameter bytes.
  devsim::Message sent = device.requests(44).at(0).sub(3);
  EXPECT_EQ(sent.u(2), 0u);
  EXPECT_TRUE(sent.bytes(3).empty());
}

TEST(Unwrap, ASuccessWithoutAHandleLeavesItInvalid) {
  LoggedIn device;
  CK_MECHANISM mechanism{CKM_AES_KEY_WRAP, nullptr, 0};
  // Success with an empty body, so no handle comes with it. The call gets this far with a null
  // template because its count is 0.
  answerNextWith(device, CKR_OK);
  Bytes wrapped(24, 1);
  // Starts as a nonzero value so that the check below proves the call reset it; otherwise a caller
  // could take the leftover for a new key.
  CK_OBJECT_HANDLE key = 0x99;
  EXPECT_EQ(C_UnwrapKey(device.h(), &mechanism, 1, wrapped.data(), wrapped.size(), nullptr, 0, &key),
            CKR_DEVICE_ERROR);
  EXPECT_EQ(key, CK_INVALID_HANDLE);
}

}  // namespace

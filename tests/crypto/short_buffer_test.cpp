// A buffer one byte short of the output. PKCS#11 (and SoftHSM2): the call
// answers CKR_BUFFER_TOO_SMALL with the length needed and keeps its
// operation, so that the call again with a larger buffer gives the result.
// C_Digest sends its input to the device once, however often it is called;
// C_SignFinal keeps the signature that the device made (and with it ended
// its operation) for the next call. Results checked with OpenSSL.
#include <gtest/gtest.h>

#include <functional>

#include "device_keys.h"
#include "logged_in.h"
#include "openssl_check.h"
#include "vexor.pb.h"

namespace {

using namespace device_testing;

// The multiplier alone repeats every 256 bytes; i / 241 shifts the pattern so that later blocks
// differ. Byte 0 is 0 and byte 256 is 7424 + 1, cut to 1, so data taken from a wrong offset tends
// to change the digest.
Bytes pattern(size_t size) {
  Bytes data(size);
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 29 + i / 241);
  return data;
}

// Adds up field 4, the input, over the recorded requests of one function. How the input was split
// does not matter, but a repeat does: 5000 bytes sent twice give 10000. Callers clear the requests
// first, or earlier traffic counts too.
size_t bytesSent(LoggedIn& device, uint32_t function) {
  size_t total = 0;
  for (const devsim::Message& request : device.requests(function)) total += request.bytes(4).size();
  return total;
}

struct DigestCase {
  const char* name;
  CK_MECHANISM_TYPE mechanism;
  const char* digest;  // OpenSSL's name
  // Length of the digest in bytes; the tests take one off it for the short buffer, 31 for SHA-256.
  CK_ULONG size;
};

class DigestOneByteShort : public ::testing::TestWithParam<DigestCase> {};

TEST_P(DigestOneByteShort, AnswersTheLengthThenTheDigestOfTheInputSentOnce) {
  const DigestCase& c = GetParam();
  LoggedIn device;
  // From a single byte to inputs that need several updates.
  for (size_t size : {size_t{1}, size_t{2000}, size_t{5000}, size_t{100000}}) {
    SCOPED_TRACE(testing::Message() << size << " bytes");
    Bytes data = pattern(size);
    CK_MECHANISM mechanism{c.mechanism, nullptr, 0};
    ASSERT_EQ(C_DigestInit(device.h(), &mechanism), CKR_OK);
    // Cleared after the Init, so that the sum below covers both C_Digest calls of this round and
    // nothing of the round before.
    device.clearRequests();
    Bytes digest(c.size - 1);
    // Goes in as the room in the buffer and comes back as the length needed, which then sizes the
    // second call.
    CK_ULONG length = digest.size();
    ASSERT_EQ(C_Digest(device.h(), data.data(), data.size(), digest.data(), &length), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, c.size);
    digest.resize(length);
    ASSERT_EQ(C_Digest(device.h(), data.data(), data.size(), digest.data(), &length), CKR_OK);
    EXPECT_EQ(length, c.size);
    EXPECT_EQ(digest, digestOf(c.digest, data));
    // Both calls pass the whole input, so a module that sent it each time would count 2 * size
    // here.
    EXPECT_EQ(bytesSent(device, FN_DIGEST_UPDATE), size) << "the input went to the device once";
    // The operation is over.
    EXPECT_EQ(C_DigestFinal(device.h(), digest.data(), &length), CKR_OPERATION_NOT_INITIALIZED);
  }
  // A length query between the two calls keeps the input sent too.
  Bytes data = pattern(300), digest(c.size - 1);
  CK_MECHANISM mechanism{c.mechanism, nullptr, 0};
  ASSERT_EQ(C_DigestInit(device.h(), &mechanism), CKR_OK);
  device.clearRequests();
  CK_ULONG length = digest.size();
  ASSERT_EQ(C_Digest(device.h(), data.data(), data.size(), digest.data(), &length), CKR_BUFFER_TOO_SMALL);
  // The short call left the needed length here; zeroing it means that the value checked next can
  // come from the query alone.
  length = 0;
  // Without an output buffer the answer is CKR_OK, not CKR_BUFFER_TOO_SMALL, and the operation
  // still waits for the call that fetches the digest.
  ASSERT_EQ(C_Digest(device.h(), data.data(), data.size(), nullptr, &length), CKR_OK);
  EXPECT_EQ(length, c.size);
  digest.resize(length);
  ASSERT_EQ(C_Digest(device.h(), data.data(), data.size(), digest.data(), &length), CKR_OK);
  EXPECT_EQ(digest, digestOf(c.digest, data));
  EXPECT_EQ(bytesSent(device, FN_DIGEST_UPDATE), data.size());

  // A new operation sends its input again, whatever the one before it did.
  ASSERT_EQ(C_DigestInit(device.h(), &mechanism), CKR_OK);
  // The digest buffer already has its full size, so this operation finishes in one call.
  length = digest.size();
  ASSERT_EQ(C_Digest(device.h(), data.data(), data.size(), digest.data(), &length), CKR_OK);
  EXPECT_EQ(digest, digestOf(c.digest, data));
}

INSTANTIATE_TEST_SUITE_P(Crypto, DigestOneByteShort,
                         ::testing::Values(DigestCase{"Sha1", CKM_SHA_1, "SHA1", 20},
                                           DigestCase{"Sha224", CKM_SHA224, "SHA224", 28},
                                           DigestCase{"Sha256", CKM_SHA256, "SHA256", 32},
                                           DigestCase{"Sha384", CKM_SHA384, "SHA384", 48},
                                           DigestCase{"Sha512", CKM_SHA512, "SHA512", 64}),
                         [](const auto& info) { return std::string(info.param.name); });

// The plain test can share the name of the parameterized suite, which is registered as
// Crypto/DigestOneByteShort. It covers the other way out of a short buffer: C_DigestFinal instead
// of a second C_Digest.
TEST(DigestOneByteShort, ANewInitAfterTheShortBufferSendsTheInput) {
  LoggedIn device;
  CK_MECHANISM sha256{CKM_SHA256, nullptr, 0}, sha1{CKM_SHA_1, nullptr, 0};
  Bytes data = pattern(100), digest(31);
  ASSERT_EQ(C_DigestInit(device.h(), &sha256), CKR_OK);
  CK_ULONG length = digest.size();
  ASSERT_EQ(C_Digest(device.h(), data.data(), data.size(), digest.data(), &length), CKR_BUFFER_TOO_SMALL);
  // The caller ends the waiting operation with C_DigestFinal, then starts another.
  digest.resize(32);
  length = digest.size();
  // Takes no input: the 100 bytes went to the device with the short C_Digest, and the digest
  // compared next covers them.
  ASSERT_EQ(C_DigestFinal(device.h(), digest.data(), &length), CKR_OK);
  EXPECT_EQ(digest, digestOf("SHA256", data));
  ASSERT_EQ(C_DigestInit(device.h(), &sha1), CKR_OK);
  device.clearRequests();
  // Still 32 bytes, more than the 20 of SHA-1, so the call succeeds at once and the resize after
  // it cuts off the unused end.
  length = digest.size();
  ASSERT_EQ(C_Digest(device.h(), data.data(), data.size(), digest.data(), &length), CKR_OK);
  digest.resize(length);
  EXPECT_EQ(digest, digestOf("SHA1", data));
  // The full 100 bytes again: the mark that the input was already sent must not outlive the
  // operation it belonged to.
  EXPECT_EQ(bytesSent(device, FN_DIGEST_UPDATE), data.size());
}

// Chooses the handle in signingKey and the check in verifies; a new kind needs a branch in both.
enum class Key { Hmac, Rsa, Dsa };

// Long enough for every HMAC (SHA-512's included).
const Bytes kMacKey = bytesOf("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");

// The digest name serves the OpenSSL check and, through hashOf and mgfOf, the PSS parameters. pss
// has a meaning for Key::Rsa alone.
struct SignCase {
  const char* name;
  CK_MECHANISM_TYPE mechanism;
  Key key;
  const char* digest;  // OpenSSL's name
  bool pss;
};

// One key of each kind for all the cases: RSA and DSA keys take a while to
// make.
struct Keys {
  // The handles are made in the session of the device passed in, so it has to be logged in before
  // and to outlive their use.
  explicit Keys(LoggedIn& device)
      : mac(createSecretKey(device.h(), CKK_GENERIC_SECRET, kMacKey)),
        rsa(generateRsaPair(device.h(), 2048)),
        dsa(generateDsaPair(device.h(), dsaDomain(2048, 256))) {}
  CK_OBJECT_HANDLE mac;
  KeyPair rsa, dsa;
};

// An HMAC is recomputed and compared. PSS and DSA signatures contain random values, so there the
// signature is verified with the public key read from the device. The temporary key object lives
// until the end of the return expression, which keeps the pointer from get() valid during the
// check.
bool verifies(const SignCase& c, LoggedIn& device, const Keys& keys, const Bytes& data, const Bytes& signature) {
  switch (c.key) {
    case Key::Hmac:
      return signature == hmacOf(c.digest, kMacKey, data);
    case Key::Rsa:
      return verifyRsa(rsaPublicKey(device.h(), keys.rsa.publicKey).get(), c.digest,
                       c.pss ? RsaPadding::Pss : RsaPadding::Pkcs1, data, signature);
    case Key::Dsa:
      return verifyDsa(dsaPublicKey(device.h(), keys.dsa.publicKey).get(), c.digest, data, signature);
  }
  return false;
}

CK_OBJECT_HANDLE signingKey(const SignCase& c, const Keys& keys) {
  switch (c.key) {
    case Key::Hmac:
      return keys.mac;
    case Key::Rsa:
      return keys.rsa.privateKey;
    case Key::Dsa:
      return keys.dsa.privateKey;
  }
  return CK_INVALID_HANDLE;
}

// Names not listed fall through to SHA-512, so another digest needs a line here and in mgfOf. The
// result reaches the device just for PSS cases, though it is computed for the others too.
CK_MECHANISM_TYPE hashOf(const std::string& digest) {
  if (digest == "SHA1") return CKM_SHA_1;
  if (digest == "SHA256") return CKM_SHA256;
  if (digest == "SHA384") return CKM_SHA384;
  return CKM_SHA512;
}

CK_RSA_PKCS_MGF_TYPE mgfOf(const std::string& digest) {
  if (digest == "SHA1") return CKG_MGF1_SHA1;
  if (digest == "SHA256") return CKG_MGF1_SHA256;
  if (digest == "SHA384") return CKG_MGF1_SHA384;
  return CKG_MGF1_SHA512;
}

const SignCase kSignCases[] = {
    {"Sha1Hmac", CKM_SHA_1_HMAC, Key::Hmac, "SHA1", false},
    {"Sha256Hmac", CKM_SHA256_HMAC, Key::Hmac, "SHA256", false},
    {"Sha512Hmac", CKM_SHA512_HMAC, Key::Hmac, "SHA512", false},
    {"Sha1RsaPkcs", CKM_SHA1_RSA_PKCS, Key::Rsa, "SHA1", false},
    {"Sha256RsaPkcs", CKM_SHA256_RSA_PKCS, Key::Rsa, "SHA256", false},
    {"Sha512RsaPkcs", CKM_SHA512_RSA_PKCS, Key::Rsa, "SHA512", false},
    {"Sha256RsaPkcsPss", CKM_SHA256_RSA_PKCS_PSS, Key::Rsa, "SHA256", true},
    {"Sha384RsaPkcsPss", CKM_SHA384_RSA_PKCS_PSS, Key::Rsa, "SHA384", true},
    {"DsaSha1", CKM_DSA_SHA1, Key::Dsa, "SHA1", false},
    {"DsaSha256", CKM_DSA_SHA256, Key::Dsa, "SHA256", false},
};

TEST(SignFinalOneByteShort, AnswersTheLengthThenTheSignatureTheDeviceMadeOnce) {
  LoggedIn device;
  // Made once, before the loop, and shared by the cases.
  Keys keys(device);
  for (const SignCase& c : kSignCases) {
    SCOPED_TRACE(c.name);
    CK_RSA_PKCS_PSS_PARAMS pss{hashOf(c.digest), mgfOf(c.digest), 0};
    // The salt is as long as the digest, measured by hashing an empty input: 32 bytes for SHA-256,
    // 48 for SHA-384.
    pss.sLen = Bytes(digestOf(c.digest, Bytes())).size();
    // Points at pss, which therefore has to stay in scope for the three C_SignInit calls of this
    // round.
    CK_MECHANISM mechanism{c.mechanism, c.pss ? &pss : nullptr, c.pss ? sizeof pss : 0};
    Bytes data = pattern(3000);
    // The signature's length, from a signature made beforehand.
    ASSERT_EQ(C_SignInit(device.h(), &mechanism, signingKey(c, keys)), CKR_OK);
    Bytes signature(512);
    CK_ULONG length = signature.size();
    // Ten bytes are enough: the length depends on the key and mechanism, not on the data. It is 32
    // for the SHA-256 HMAC and 256 for a 2048-bit RSA key.
    ASSERT_EQ(C_Sign(device.h(), data.data(), 10, signature.data(), &length), CKR_OK);
    const CK_ULONG size = length;

    ASSERT_EQ(C_SignInit(device.h(), &mechanism, signingKey(c, keys)), CKR_OK);
    ASSERT_EQ(C_SignUpdate(device.h(), data.data(), data.size()), CKR_OK);
    // Without this the C_SignFinal requests of the earlier cases would be counted below as well.
    device.clearRequests();
    // Overwrites the signature of the ten bytes, so that nothing left from it can pass for the new
    // one.
    signature.assign(size - 1, 0);
    length = signature.size();
    ASSERT_EQ(C_SignFinal(device.h(), signature.data(), &length), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, size);
    signature.resize(length);
    ASSERT_EQ(C_SignFinal(device.h(), signature.data(), &length), CKR_OK);
    EXPECT_EQ(length, size);
    EXPECT_TRUE(verifies(c, device, keys, data, signature));
    EXPECT_EQ(device.requests(FN_SIGN_FINAL).size(), 1u) << "the device made the signature once";
    // The operation is over; the next starts.
    EXPECT_EQ(C_SignFinal(device.h(), signature.data(), &length), CKR_OPERATION_NOT_INITIALIZED);
    // A complete round with ample room follows, to show that a signature handed out late leaves
    // nothing behind that disturbs the next operation.
    ASSERT_EQ(C_SignInit(device.h(), &mechanism, signingKey(c, keys)), CKR_OK);
    ASSERT_EQ(C_SignUpdate(device.h(), data.data(), data.size()), CKR_OK);
    signature.assign(512, 0);
    length = signature.size();
    ASSERT_EQ(C_SignFinal(device.h(), signature.data(), &length), CKR_OK);
    signature.resize(length);
    EXPECT_TRUE(verifies(c, device, keys, data, signature));
  }
}

// A signature kept by C_SignFinal is that call's: C_Sign, which signs other
// data, does not get it, and a new Init drops it.
TEST(SignFinalOneByteShort, TheKeptSignatureIsForC_SignFinalOnly) {
  LoggedIn device;
  CK_OBJECT_HANDLE key = createSecretKey(device.h(), CKK_GENERIC_SECRET, kMacKey);
  CK_MECHANISM hmac{CKM_SHA256_HMAC, nullptr, 0};
  Bytes data = pattern(100), other = pattern(40), mac(31);
  ASSERT_EQ(C_SignInit(device.h(), &hmac, key), CKR_OK);
  ASSERT_EQ(C_SignUpdate(device.h(), data.data(), data.size()), CKR_OK);
  CK_ULONG length = mac.size();
  ASSERT_EQ(C_SignFinal(device.h(), mac.data(), &length), CKR_BUFFER_TOO_SMALL);
  mac.resize(32);
  length = mac.size();
  // The buffer now has the 32 bytes an HMAC needs, so a refusal cannot be put down to its size.
  // Which error comes back is left open.
  EXPECT_NE(C_Sign(device.h(), other.data(), other.size(), mac.data(), &length), CKR_OK);

  ASSERT_EQ(C_SignInit(device.h(), &hmac, key), CKR_OK);
  ASSERT_EQ(C_SignUpdate(device.h(), data.data(), data.size()), CKR_OK);
  // One byte short again, to have a signature kept when the next C_SignInit comes.
  mac.resize(31);
  length = mac.size();
  ASSERT_EQ(C_SignFinal(device.h(), mac.data(), &length), CKR_BUFFER_TOO_SMALL);
  ASSERT_EQ(C_SignInit(device.h(), &hmac, key), CKR_OK);
  mac.resize(32);
  length = mac.size();
  ASSERT_EQ(C_Sign(device.h(), other.data(), other.size(), mac.data(), &length), CKR_OK);
  // Had the kept MAC survived the Init, this would be the MAC of data instead of other.
  EXPECT_EQ(mac, hmacOf("SHA256", kMacKey, other));
}

}  // namespace

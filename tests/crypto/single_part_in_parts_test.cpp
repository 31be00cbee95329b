// Single-part calls whose input no single request carries (the exchange
// buffer holds 2048 bytes). Signing, verification, encryption and decryption
// go out as updates and a final step where the mechanism has them: the
// results checked with OpenSSL, on the device and against the caller's own
// multi-part calls; length queries and short buffers are answered without
// the input and keep the operation. A mechanism without parts refuses such
// an input, and the refusal, like any failure of these calls, ends the
// operation: the next Init works.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "device_keys.h"
#include "logged_in.h"
#include "openssl_check.h"
#include "vexor.pb.h"

namespace {

using namespace device_testing;

const Bytes kAesKey = {0x2B, 0x7E, 0x15, 0x16, 0x28, 0xAE, 0xD2, 0xA6, 0xAB, 0xF7, 0x15, 0x88, 0x09, 0xCF, 0x4F, 0x3C};
// One AES block, used as the IV for CBC and as the first counter block for CTR.
const Bytes kIv = {0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF};
const Bytes kMacKey = bytesOf("0123456789abcdef0123456789abcdef");
// The most input one update may carry. It has to equal the chunk size of the module, since
// expectChunks derives the exact number of requests from it. 2000 is 125 whole AES blocks.
constexpr size_t kChunk = 2000;

// i / 251 shifts the pattern, which would otherwise repeat every 256 bytes: byte 0 is 0, byte 256
// is 1.
Bytes pattern(size_t size) {
  Bytes data(size);
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return data;
}

// The update requests of that function carried the input in chunks that
// each fit one request.
void expectChunks(LoggedIn& device, uint32_t function, size_t total) {
  // The count is rounded up: 3000 bytes make 2 updates, 200000 make 100. With the limit per chunk
  // and the exact sum, this also rules out needless small requests. The requests must have been
  // cleared before the call under test, or older updates are added in.
  size_t carried = 0;
  const std::vector<devsim::Message> updates = device.requests(function);
  for (const devsim::Message& update : updates) {
    EXPECT_LE(update.bytes(4).size(), kChunk);
    carried += update.bytes(4).size();
  }
  EXPECT_EQ(carried, total);
  EXPECT_EQ(updates.size(), (total + kChunk - 1) / kChunk);
}

// rsa decides the key, the signature length and the way the result is checked.
struct SignCase {
  const char* name;
  CK_MECHANISM_TYPE mechanism;
  bool rsa;  // else a MAC
  size_t size;
};

class SignBeyondOneRequest : public ::testing::TestWithParam<SignCase> {};

// Signs through a length query, a short buffer and a full one, repeats the signature in a new
// operation, then has the device verify it over the right and over changed data.
TEST_P(SignBeyondOneRequest, GoesInPartsAndVerifies) {
  const SignCase& c = GetParam();
  LoggedIn device;
  KeyPair pair;
  if (c.rsa) {
    pair = generateRsaPair(device.h(), 2048);
  } else {
    // A MAC key both signs and verifies, so one handle fills both places and the calls below need
    // no branch.
    pair.privateKey = pair.publicKey = createSecretKey(device.h(), CKK_GENERIC_SECRET, kMacKey);
  }
  CK_MECHANISM mechanism{c.mechanism, nullptr, 0};
  // 2048 bits are 256 bytes; an HMAC with SHA-256 is 32.
  const CK_ULONG signatureSize = c.rsa ? 256 : 32;
  Bytes data = pattern(c.size);

  ASSERT_EQ(C_SignInit(device.h(), &mechanism, pair.privateKey), CKR_OK);
  device.clearRequests();
  CK_ULONG length = 0;
  ASSERT_EQ(C_Sign(device.h(), data.data(), data.size(), nullptr, &length), CKR_OK);
  // The query gives a fixed upper bound, not the 256 or 32 bytes that the short buffer reports
  // below.
  EXPECT_EQ(length, 512u);
  EXPECT_TRUE(device.requests().empty());
  // Too small a buffer: the length needed, and the operation goes on.
  Bytes signature(8);
  length = signature.size();
  ASSERT_EQ(C_Sign(device.h(), data.data(), data.size(), signature.data(), &length), CKR_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, signatureSize);
  signature.resize(length);
  // The same input is passed again, but the chunk count below allows it to have travelled once in
  // the two calls.
  ASSERT_EQ(C_Sign(device.h(), data.data(), data.size(), signature.data(), &length), CKR_OK);
  ASSERT_EQ(length, signatureSize);
  EXPECT_TRUE(device.requests(FN_SIGN).empty()) << "the single request never left";
  // Counted since before the length query, so the short call is included: 3000 bytes must show as
  // 2 updates, not 4.
  expectChunks(device, FN_SIGN_UPDATE, data.size());
  if (c.rsa) {
    Pkey key = rsaPublicKey(device.h(), pair.publicKey);
    EXPECT_TRUE(verifyRsa(key.get(), "SHA256", RsaPadding::Pkcs1, data, signature));
  } else {
    EXPECT_EQ(signature, hmacOf("SHA256", kMacKey, data));
  }

  // The operation ended: the next one, with room for any signature, signs
  // alike (both mechanisms are deterministic).
  ASSERT_EQ(C_SignInit(device.h(), &mechanism, pair.privateKey), CKR_OK);
  // 512 bytes hold either signature, so this operation goes through without the short-buffer step.
  Bytes again(512);
  length = again.size();
  ASSERT_EQ(C_Sign(device.h(), data.data(), data.size(), again.data(), &length), CKR_OK);
  again.resize(length);
  EXPECT_EQ(again, signature);

  // The device accepts the signature over that data only; either answer ends
  // the operation.
  ASSERT_EQ(C_VerifyInit(device.h(), &mechanism, pair.publicKey), CKR_OK);
  // Leaves just the verification that follows to be counted.
  device.clearRequests();
  EXPECT_EQ(C_Verify(device.h(), data.data(), data.size(), signature.data(), signature.size()), CKR_OK);
  expectChunks(device, FN_VERIFY_UPDATE, data.size());
  EXPECT_TRUE(device.requests(FN_VERIFY).empty());
  Bytes changed = data;
  // Flips one bit of the very last byte, which lies in the last chunk, so a verification that
  // dropped the end of the input would wrongly accept it.
  changed.back() ^= 1;
  ASSERT_EQ(C_VerifyInit(device.h(), &mechanism, pair.publicKey), CKR_OK);
  EXPECT_EQ(C_Verify(device.h(), changed.data(), changed.size(), signature.data(), signature.size()),
            CKR_SIGNATURE_INVALID);
  // Succeeds only if the rejected signature ended its operation as well.
  EXPECT_EQ(C_VerifyInit(device.h(), &mechanism, pair.publicKey), CKR_OK);
}

INSTANTIATE_TEST_SUITE_P(Crypto, SignBeyondOneRequest,
                         ::testing::Values(SignCase{"Sha256RsaPkcs3000", CKM_SHA256_RSA_PKCS, true, 3000},
                                           SignCase{"Sha256RsaPkcs200000", CKM_SHA256_RSA_PKCS, true, 200000},
                                           SignCase{"Sha256Hmac3000", CKM_SHA256_HMAC, false, 3000},
                                           SignCase{"Sha256Hmac200000", CKM_SHA256_HMAC, false, 200000}),
                         [](const auto& info) { return std::string(info.param.name); });

// What the mechanism parameter points to: nothing for ECB, the IV for CBC, a CK_AES_CTR_PARAMS for
// CTR.
enum class Parameter { None, Iv, Counter };

struct CipherCase {
  const char* name;
  CK_MECHANISM_TYPE mechanism;
  const char* cipher;  // OpenSSL's name
  Parameter parameter;
  bool padding;
  // Without padding, CBC and ECB need a multiple of 16, hence 3008 (188 blocks) where the other
  // modes use 3000.
  size_t size;
};

// The mechanism of a case, its parameter kept alive with it.
struct CipherMechanism {
  // The mechanism points into this same object, so a copy would still refer to the members of the
  // original; the test keeps one instance in place. For Parameter::None the pointer stays null and
  // the length 0.
  explicit CipherMechanism(const CipherCase& c) : iv(kIv) {
    std::memcpy(counter.cb, kIv.data(), sizeof counter.cb);
    mechanism.mechanism = c.mechanism;
    if (c.parameter == Parameter::Iv) {
      mechanism.pParameter = iv.data();
      mechanism.ulParameterLen = iv.size();
    } else if (c.parameter == Parameter::Counter) {
      mechanism.pParameter = &counter;
      mechanism.ulParameterLen = sizeof counter;
    }
  }
  Bytes iv;
  // All 128 bits of the block count, as in OpenSSL's CTR mode. Since kIv ends in FE FF, the first
  // increment already carries into the next byte and gives FF 00.
  CK_AES_CTR_PARAMS counter{128, {}};
  CK_MECHANISM mechanism{};
};

// The caller's own multi-part encryption or decryption, in parts of that
// size.
Bytes cryptInCallersParts(bool encrypt, CK_SESSION_HANDLE session, CK_MECHANISM mechanism, CK_OBJECT_HANDLE key,
                          const Bytes& input, size_t partSize) {
  // EXPECT rather than ASSERT throughout, because ASSERT needs a function that returns void. The
  // mechanism is a copy, but its parameter pointer still leads to the caller's data, which has to
  // stay alive.
  EXPECT_EQ((encrypt ? C_EncryptInit : C_DecryptInit)(session, &mechanism, key), CKR_OK);
  auto update = encrypt ? C_EncryptUpdate : C_DecryptUpdate;
  // Room for one padding block beyond the input: 3000 bytes encrypt to 3008, and 200000 to 200016.
  Bytes out(input.size() + 16);
  CK_ULONG written = 0;
  for (size_t offset = 0; offset < input.size(); offset += partSize) {
    // The space left, replaced by the bytes this update wrote. An update may hold back an
    // incomplete block, so the output position follows what was written and not the input offset.
    CK_ULONG length = out.size() - written;
    // The last part is what remains: 200000 bytes in parts of 5003 end with one of 4883.
    const CK_ULONG part = std::min<size_t>(partSize, input.size() - offset);
    EXPECT_EQ(update(session, const_cast<CK_BYTE*>(input.data()) + offset, part, out.data() + written, &length),
              CKR_OK);
    written += length;
  }
  CK_ULONG length = out.size() - written;
  // Brings out what the updates held back, such as the padded last block.
  EXPECT_EQ((encrypt ? C_EncryptFinal : C_DecryptFinal)(session, out.data() + written, &length), CKR_OK);
  out.resize(written + length);
  return out;
}

// Parts that fit one request, and parts that do not (the module sends each
// as several updates).
constexpr size_t kSmallPart = 1000;
// Needs at least 3 updates for a full part, and is no multiple of 16 (312 blocks and 11 bytes), so
// blocks straddle the borders between the caller's parts.
constexpr size_t kLargePart = 5003;

class CryptBeyondOneRequest : public ::testing::TestWithParam<CipherCase> {};

// Compares the single call with OpenSSL and with multi-part calls of both part sizes, then
// decrypts the result in parts and whole.
TEST_P(CryptBeyondOneRequest, GoesInPartsAsTheCallersOwnPartsAndDecryptsBack) {
  const CipherCase& c = GetParam();
  LoggedIn device;
  CK_OBJECT_HANDLE key = createSecretKey(device.h(), CKK_AES, kAesKey);
  CipherMechanism m(c);
  Bytes plain = pattern(c.size);
  // The reference for the content and for the lengths: 3000 bytes become 3008 with padding and
  // stay 3000 in CTR. ECB gets an empty IV.
  const Bytes expected = encryptWith(c.cipher, kAesKey, c.parameter == Parameter::None ? Bytes() : kIv, plain, c.padding);

  ASSERT_EQ(C_EncryptInit(device.h(), &m.mechanism, key), CKR_OK);
  device.clearRequests();
  CK_ULONG length = 0;
  ASSERT_EQ(C_Encrypt(device.h(), plain.data(), plain.size(), nullptr, &length), CKR_OK);
  // Exact, unlike the fixed 512 of C_Sign: the size of the ciphertext follows from the input
  // length and the mode.
  EXPECT_EQ(length, expected.size());
  Bytes encrypted(expected.size() - 1);
  length = encrypted.size();
  ASSERT_EQ(C_Encrypt(device.h(), plain.data(), plain.size(), encrypted.data(), &length), CKR_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, expected.size());
  EXPECT_TRUE(device.requests().empty()) << "a length is answered without the input";
  encrypted.resize(length);
  ASSERT_EQ(C_Encrypt(device.h(), plain.data(), plain.size(), encrypted.data(), &length), CKR_OK);
  encrypted.resize(length);
  EXPECT_EQ(encrypted, expected);
  // The earlier query and short call sent nothing, so these updates all belong to the successful
  // call.
  expectChunks(device, FN_ENCRYPT_UPDATE, plain.size());
  EXPECT_EQ(device.requests(FN_ENCRYPT_FINAL).size(), 1u);
  EXPECT_TRUE(device.requests(FN_ENCRYPT).empty());

  EXPECT_EQ(cryptInCallersParts(true, device.h(), m.mechanism, key, plain, kSmallPart), expected);
  // Drops the updates of the single call and of the small parts, so that the loop below looks at
  // the large parts alone.
  device.clearRequests();
  EXPECT_EQ(cryptInCallersParts(true, device.h(), m.mechanism, key, plain, kLargePart), expected);
  // Just the upper limit is checked, not the count: each part of 5003 is split by itself, so
  // expectChunks, which reckons with one continuous input, does not apply.
  for (const devsim::Message& update : device.requests(FN_ENCRYPT_UPDATE)) EXPECT_LE(update.bytes(4).size(), kChunk);
  EXPECT_EQ(cryptInCallersParts(false, device.h(), m.mechanism, key, expected, kLargePart), plain);

  // Decrypted whole: the length asked is the input's, which a padded
  // plaintext does not reach.
  ASSERT_EQ(C_DecryptInit(device.h(), &m.mechanism, key), CKR_OK);
  device.clearRequests();
  CK_ULONG plainLength = 0;
  ASSERT_EQ(C_Decrypt(device.h(), encrypted.data(), encrypted.size(), nullptr, &plainLength), CKR_OK);
  EXPECT_EQ(plainLength, encrypted.size());
  // For 3008 bytes of padded ciphertext this buffer of 3007 would hold the 3000 of plaintext, yet
  // it is refused: the padding is unknown before decryption, so the answer goes by the input
  // length.
  Bytes decrypted(encrypted.size() - 1);
  plainLength = decrypted.size();
  ASSERT_EQ(C_Decrypt(device.h(), encrypted.data(), encrypted.size(), decrypted.data(), &plainLength),
            CKR_BUFFER_TOO_SMALL);
  EXPECT_EQ(plainLength, encrypted.size());
  EXPECT_TRUE(device.requests().empty());
  decrypted.resize(plainLength);
  ASSERT_EQ(C_Decrypt(device.h(), encrypted.data(), encrypted.size(), decrypted.data(), &plainLength), CKR_OK);
  // Now the true length, which is shorter than the announced one when padding was removed.
  decrypted.resize(plainLength);
  EXPECT_EQ(decrypted, plain);
  // Counts the ciphertext, not the plaintext: 200016 bytes take 101 updates where 200000 took 100.
  expectChunks(device, FN_DECRYPT_UPDATE, encrypted.size());
}

// The unpadded block modes take whole blocks only.
INSTANTIATE_TEST_SUITE_P(
    Crypto, CryptBeyondOneRequest,
    ::testing::Values(CipherCase{"AesCbcPad3000", CKM_AES_CBC_PAD, "AES-128-CBC", Parameter::Iv, true, 3000},
                      CipherCase{"AesCbcPad200000", CKM_AES_CBC_PAD, "AES-128-CBC", Parameter::Iv, true, 200000},
                      CipherCase{"AesCbc3008", CKM_AES_CBC, "AES-128-CBC", Parameter::Iv, false, 3008},
                      CipherCase{"AesCbc200000", CKM_AES_CBC, "AES-128-CBC", Parameter::Iv, false, 200000},
                      CipherCase{"AesEcb3008", CKM_AES_ECB, "AES-128-ECB", Parameter::None, false, 3008},
                      CipherCase{"AesEcb200000", CKM_AES_ECB, "AES-128-ECB", Parameter::None, false, 200000},
                      CipherCase{"AesCtr3000", CKM_AES_CTR, "AES-128-CTR", Parameter::Counter, false, 3000},
                      CipherCase{"AesCtr200000", CKM_AES_CTR, "AES-128-CTR", Parameter::Counter, false, 200000}),
    [](const auto& info) { return std::string(info.param.name); });

// A mechanism the device takes whole only, with its keys and an operation
// of each kind that needs no more than one request.
struct RawCase {
  const char* name;
  CK_MECHANISM_TYPE mechanism;
  bool ec;
  // Also selects the kind of operation in initFor and callFor, whose default branch stands for
  // decryption.
  uint32_t init;  // FN_SIGN_INIT, FN_VERIFY_INIT, FN_ENCRYPT_INIT or FN_DECRYPT_INIT
};

// Signing and decryption use the private key, verification and encryption the public one.
CK_RV initFor(const RawCase& c, CK_SESSION_HANDLE session, const KeyPair& pair) {
  CK_MECHANISM mechanism{c.mechanism, nullptr, 0};
  switch (c.init) {
    case FN_SIGN_INIT:
      return C_SignInit(session, &mechanism, pair.privateKey);
    case FN_VERIFY_INIT:
      return C_VerifyInit(session, &mechanism, pair.publicKey);
    case FN_ENCRYPT_INIT:
      return C_EncryptInit(session, &mechanism, pair.publicKey);
    default:
      return C_DecryptInit(session, &mechanism, pair.privateKey);
  }
}

// The single-part call of the case's kind on `in`.
CK_RV callFor(const RawCase& c, CK_SESSION_HANDLE session, Bytes in) {
  // For signing, encryption and decryption this receives the output. For verification it is the
  // signature itself, 64 or 128 zero bytes, right in length for P-256 and for a 1024-bit RSA key
  // but wrong in value.
  Bytes out(512);
  CK_ULONG length = out.size();
  switch (c.init) {
    case FN_SIGN_INIT:
      return C_Sign(session, in.data(), in.size(), out.data(), &length);
    case FN_VERIFY_INIT:
      return C_Verify(session, in.data(), in.size(), out.data(), c.ec ? 64 : 128);
    case FN_ENCRYPT_INIT:
      return C_Encrypt(session, in.data(), in.size(), out.data(), &length);
    default:
      return C_Decrypt(session, in.data(), in.size(), out.data(), &length);
  }
}

class RawBeyondOneRequest : public ::testing::TestWithParam<RawCase> {};

// One refused call with 3000 bytes, then a small one of the same kind without any step between
// them to end the first operation.
TEST_P(RawBeyondOneRequest, IsOutOfRangeAndEndsTheOperation) {
  const RawCase& c = GetParam();
  LoggedIn device;
  KeyPair pair = c.ec ? generateEcPair(device.h(), kP256) : generateRsaPair(device.h(), 1024);
  ASSERT_EQ(initFor(c, device.h(), pair), CKR_OK);
  device.clearRequests();
  EXPECT_EQ(callFor(c, device.h(), Bytes(3000, 0x42)), CKR_DATA_LEN_RANGE);
  // Looks at requests of whatever function. The module may send some after the refusal, but none
  // may carry input in field 4.
  for (const devsim::Message& request : device.requests()) {
    EXPECT_FALSE(request.has(4) && !request.bytes(4).empty()) << "the input travelled in function "
                                                              << request.function();
  }

  // The next operation starts and reaches the device with its input.
  ASSERT_EQ(initFor(c, device.h(), pair), CKR_OK);
  // Short enough for the RSA and the ECDSA mechanisms: PKCS#1 padding leaves up to 117 bytes with
  // a 1024-bit key.
  Bytes small(32, 0x17);
  // Arbitrary bytes would not decrypt to valid padding, so the input is encrypted with the public
  // key first, which makes it 128 bytes.
  if (c.init == FN_DECRYPT_INIT) {
    Pkey key = rsaPublicKey(device.h(), pair.publicKey);
    small = rsaEncryptPkcs1(key.get(), small);
  }
  const CK_RV rv = callFor(c, device.h(), small);
  // For verification an invalid signature is the good outcome: the zero signature was judged, not
  // turned away for its input or a missing operation.
  EXPECT_EQ(rv, c.init == FN_VERIFY_INIT ? CKR_SIGNATURE_INVALID : CKR_OK);
}

INSTANTIATE_TEST_SUITE_P(Crypto, RawBeyondOneRequest,
                         ::testing::Values(RawCase{"RsaPkcsSign", CKM_RSA_PKCS, false, FN_SIGN_INIT},
                                           RawCase{"RsaX509Sign", CKM_RSA_X_509, false, FN_SIGN_INIT},
                                           RawCase{"EcdsaSign", CKM_ECDSA, true, FN_SIGN_INIT},
                                           RawCase{"RsaPkcsVerify", CKM_RSA_PKCS, false, FN_VERIFY_INIT},
                                           RawCase{"EcdsaVerify", CKM_ECDSA, true, FN_VERIFY_INIT},
                                           RawCase{"RsaPkcsEncrypt", CKM_RSA_PKCS, false, FN_ENCRYPT_INIT},
                                           RawCase{"RsaPkcsDecrypt", CKM_RSA_PKCS, false, FN_DECRYPT_INIT}),
                         [](const auto& info) { return std::string(info.param.name); });

// A series that fails part-way (the connection drops with an update's
// answer; the device took the chunk) ends the device's operation too, so
// that the call, repeated after a new Init, gives the right result.
struct FailedSeriesCase {
  // init starts the operation, call runs it whole, update names the request whose answer gets
  // lost, and expected computes the right result without the device.
  const char* name;
  uint32_t update;
  std::function<CK_RV(LoggedIn&, CK_OBJECT_HANDLE)> init;
  std::function<CK_RV(LoggedIn&, const Bytes&, Bytes&)> call;
  std::function<Bytes(const Bytes&)> expected;
};

// Works on a copy because C_Sign takes a pointer to non-const data. On failure out is left empty,
// so the bytes of a failed call cannot be taken for a result. 64 bytes are twice what the HMAC
// needs.
CK_RV signAll(LoggedIn& device, const Bytes& data, Bytes& out) {
  Bytes copy = data;
  out.resize(64);
  CK_ULONG length = out.size();
  const CK_RV rv = C_Sign(device.h(), copy.data(), copy.size(), out.data(), &length);
  out.resize(rv == CKR_OK ? length : 0);
  return rv;
}

// Has the same contract as signAll. The 16 extra bytes take the padding: 5000 bytes become 5008.
CK_RV encryptAll(LoggedIn& device, const Bytes& data, Bytes& out) {
  Bytes copy = data;
  out.resize(data.size() + 16);
  CK_ULONG length = out.size();
  const CK_RV rv = C_Encrypt(device.h(), copy.data(), copy.size(), out.data(), &length);
  out.resize(rv == CKR_OK ? length : 0);
  return rv;
}

// A non-const copy, since pParameter is no pointer to const, and global because the capture-less
// lambda below stores its address. kIv is defined earlier in this file and so is initialized
// first.
Bytes g_iv = kIv;

const FailedSeriesCase kFailedSeries[] = {
    {"Sign", FN_SIGN_UPDATE,
     [](LoggedIn& device, CK_OBJECT_HANDLE) {
       CK_MECHANISM hmac{CKM_SHA256_HMAC, nullptr, 0};
       // Ignores the AES key passed in and makes a MAC key of its own at each Init; the value is
       // the same, so the expected HMAC holds for both runs.
       return C_SignInit(device.h(), &hmac, createSecretKey(device.h(), CKK_GENERIC_SECRET, kMacKey));
     },
     signAll, [](const Bytes& data) { return hmacOf("SHA256", kMacKey, data); }},
    {"Encrypt", FN_ENCRYPT_UPDATE,
     [](LoggedIn& device, CK_OBJECT_HANDLE key) {
       CK_MECHANISM cbcPad{CKM_AES_CBC_PAD, g_iv.data(), g_iv.size()};
       return C_EncryptInit(device.h(), &cbcPad, key);
     },
     encryptAll, [](const Bytes& data) { return encryptWith("AES-128-CBC", kAesKey, kIv, data, true); }},
};

class FailedSeries : public ::testing::TestWithParam<FailedSeriesCase> {};

// Breaks one series, then repeats Init and call in the same session.
TEST_P(FailedSeries, EndsTheOperationSoThatTheCallCanBeRepeated) {
  const FailedSeriesCase& c = GetParam();
  LoggedIn device;
  CK_OBJECT_HANDLE key = createSecretKey(device.h(), CKK_AES, kAesKey);
  // Three chunks: 2000, 2000 and 1000 bytes.
  Bytes data = pattern(5000), out;
  ASSERT_EQ(c.init(device, key), CKR_OK);
  // Strikes the next update, the first of the three, so the device holds 2000 bytes while the
  // module gets no answer.
  device.sim.injectFaultInto(kSerial, c.update, devsim::Fault::Disconnect);
  EXPECT_NE(c.call(device, data, out), CKR_OK);

  // No step of the test ends the broken operation. This Init is accepted only if the failed call
  // did so itself.
  ASSERT_EQ(c.init(device, key), CKR_OK);
  ASSERT_EQ(c.call(device, data, out), CKR_OK);
  // Bytes left from the broken series would change the result, as the first chunk would then count
  // twice.
  EXPECT_EQ(out, c.expected(data));
}

INSTANTIATE_TEST_SUITE_P(Crypto, FailedSeries, ::testing::ValuesIn(kFailedSeries),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

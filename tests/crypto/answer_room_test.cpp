// Encryption and decryption whose answer outgrows one message although the
// request fits it: a padded ciphertext is longer than its plaintext, and an
// update gives out what the device held back before it as well. Every input
// length around one and two exchange buffers (2048 bytes), single-part and
// in the caller's own updates (whole, and after 15 bytes the device holds
// back): each call succeeds with all of its output, checked with OpenSSL and
// decrypted back to its input. An update whose answer is lost never lets the
// operation end with success.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "device_keys.h"
#include "logged_in.h"
#include "openssl_check.h"
#include "vexor.pb.h"

namespace {

using namespace device_testing;

const Bytes kAesKey = {0x2B, 0x7E, 0x15, 0x16, 0x28, 0xAE, 0xD2, 0xA6, 0xAB, 0xF7, 0x15, 0x88, 0x09, 0xCF, 0x4F, 0x3C};
const Bytes kDes3Key = bytesOf("0123456789abcdefFEDCBA98");
const Bytes kIv16 = {0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF};
const Bytes kIv8 = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7};
constexpr size_t kHeldBack = 15;

Bytes pattern(size_t size) {
  Bytes data(size);
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 11 + i / 253);
  return data;
}

struct CipherCase {
  const char* name;
  CK_MECHANISM_TYPE mechanism;
  CK_KEY_TYPE keyType;
  const char* cipher;  // OpenSSL's name
  bool padding;
  size_t block;  // the lengths an unpadded mode takes are its multiples
  bool counter;  // CTR: a counter block as the parameter, else the IV (none for ECB)
};

struct CipherRun {
  explicit CipherRun(const CipherCase& c)
      : key(createSecretKey(device.h(), c.keyType, c.keyType == CKK_AES ? kAesKey : kDes3Key)),
        iv(c.block == 8 ? kIv8 : kIv16) {
    std::copy(kIv16.begin(), kIv16.end(), counter.cb);
    mechanism.mechanism = c.mechanism;
    if (c.counter) {
      mechanism.pParameter = &counter;
      mechanism.ulParameterLen = sizeof counter;
    } else if (std::string(c.cipher).find("ECB") == std::string::npos) {
      mechanism.pParameter = iv.data();
      mechanism.ulParameterLen = iv.size();
    }
    ecb = mechanism.pParameter == nullptr;
  }

  LoggedIn device;
  CK_OBJECT_HANDLE key;
  Bytes iv;
  CK_AES_CTR_PARAMS counter{128, {}};
  CK_MECHANISM mechanism{};
  bool ecb = false;
};

// Single-part: the length asked, then the call with a buffer of that length.
Bytes single(CipherRun& run, bool encrypt, const Bytes& input) {
  Bytes in = input;
  EXPECT_EQ((encrypt ? C_EncryptInit : C_DecryptInit)(run.device.h(), &run.mechanism, run.key), CKR_OK);
  auto call = encrypt ? C_Encrypt : C_Decrypt;
  CK_ULONG length = 0;
  EXPECT_EQ(call(run.device.h(), in.data(), in.size(), nullptr, &length), CKR_OK);
  Bytes out(length);
  EXPECT_EQ(call(run.device.h(), in.data(), in.size(), out.data(), &length), CKR_OK) << in.size() << " bytes";
  out.resize(std::min<size_t>(length, out.size()));
  return out;
}

// The caller's own updates: the input cut at `cut` (0: one update of all of
// it), each update and the final step given room for all they can give.
Bytes inUpdates(CipherRun& run, bool encrypt, const Bytes& input, size_t cut) {
  Bytes in = input;
  EXPECT_EQ((encrypt ? C_EncryptInit : C_DecryptInit)(run.device.h(), &run.mechanism, run.key), CKR_OK);
  auto update = encrypt ? C_EncryptUpdate : C_DecryptUpdate;
  Bytes out(in.size() + 32);
  CK_ULONG written = 0;
  std::vector<size_t> parts = cut == 0 ? std::vector<size_t>{in.size()} : std::vector<size_t>{cut, in.size() - cut};
  size_t offset = 0;
  for (size_t part : parts) {
    CK_ULONG length = out.size() - written;
    EXPECT_EQ(update(run.device.h(), in.data() + offset, part, out.data() + written, &length), CKR_OK)
        << "update of " << part << " bytes at " << offset << " of " << in.size();
    written += length;
    offset += part;
  }
  CK_ULONG length = out.size() - written;
  EXPECT_EQ((encrypt ? C_EncryptFinal : C_DecryptFinal)(run.device.h(), out.data() + written, &length), CKR_OK)
      << in.size() << " bytes";
  out.resize(written + length);
  return out;
}

std::vector<size_t> lengthsFor(const CipherCase& c) {
  std::vector<size_t> lengths;
  for (size_t size = 2020; size <= 2060; ++size) lengths.push_back(size);
  for (size_t size = 4080; size <= 4110; ++size) lengths.push_back(size);
  if (c.padding || c.counter) return lengths;
  lengths.erase(std::remove_if(lengths.begin(), lengths.end(), [&](size_t size) { return size % c.block != 0; }),
                lengths.end());
  return lengths;
}

class AnswerBeyondOneMessage : public ::testing::TestWithParam<CipherCase> {};

TEST_P(AnswerBeyondOneMessage, EveryLengthGivesAllItsOutputAndDecryptsBack) {
  const CipherCase& c = GetParam();
  CipherRun run(c);
  for (size_t size : lengthsFor(c)) {
    SCOPED_TRACE(testing::Message() << size << " bytes");
    const Bytes plain = pattern(size);
    const Bytes expected = encryptWith(c.cipher, c.keyType == CKK_AES ? kAesKey : kDes3Key,
                                       run.ecb ? Bytes() : (c.counter ? kIv16 : run.iv), plain, c.padding);

    EXPECT_EQ(single(run, true, plain), expected);
    EXPECT_EQ(single(run, false, expected), plain);
    for (size_t cut : {size_t{0}, kHeldBack}) {
      EXPECT_EQ(inUpdates(run, true, plain, cut), expected) << "cut at " << cut;
      EXPECT_EQ(inUpdates(run, false, expected, cut), plain) << "cut at " << cut;
    }
    if (testing::Test::HasFailure()) break;  // one length's failures say enough
  }
}

INSTANTIATE_TEST_SUITE_P(
    Crypto, AnswerBeyondOneMessage,
    ::testing::Values(CipherCase{"AesCbcPad", CKM_AES_CBC_PAD, CKK_AES, "AES-128-CBC", true, 16, false},
                      CipherCase{"Des3CbcPad", CKM_DES3_CBC_PAD, CKK_DES3, "DES-EDE3-CBC", true, 8, false},
                      CipherCase{"AesEcb", CKM_AES_ECB, CKK_AES, "AES-128-ECB", false, 16, false},
                      CipherCase{"AesCbc", CKM_AES_CBC, CKK_AES, "AES-128-CBC", false, 16, false},
                      CipherCase{"AesCtr", CKM_AES_CTR, CKK_AES, "AES-128-CTR", false, 1, true}),
    [](const auto& info) { return std::string(info.param.name); });

// An update whose answer is lost: the device took the part and gave out the
// blocks of it, which never reached the caller. No later call of the
// operation succeeds; the next Init starts afresh.
struct LostCase {
  const char* name;
  CipherCase cipher;
  bool encrypt;
};

class LostUpdateAnswer : public ::testing::TestWithParam<LostCase> {};

TEST_P(LostUpdateAnswer, NoLaterStepSucceeds) {
  const LostCase& c = GetParam();
  CipherRun run(c.cipher);
  auto init = c.encrypt ? C_EncryptInit : C_DecryptInit;
  auto update = c.encrypt ? C_EncryptUpdate : C_DecryptUpdate;
  auto final = c.encrypt ? C_EncryptFinal : C_DecryptFinal;
  Bytes in = pattern(32), out(64);
  ASSERT_EQ(init(run.device.h(), &run.mechanism, run.key), CKR_OK);
  CK_ULONG length = out.size();
  ASSERT_EQ(update(run.device.h(), in.data(), kHeldBack, out.data(), &length), CKR_OK);
  EXPECT_EQ(length, 0u) << "a partial block is held back";

  run.device.sim.injectFaultInto(kSerial, c.encrypt ? FN_ENCRYPT_UPDATE : FN_DECRYPT_UPDATE, devsim::Fault::Disconnect);
  length = out.size();
  EXPECT_EQ(update(run.device.h(), in.data() + kHeldBack, in.size() - kHeldBack, out.data(), &length),
            CKR_FUNCTION_FAILED);
  length = out.size();
  EXPECT_EQ(final(run.device.h(), out.data(), &length), CKR_OPERATION_NOT_INITIALIZED);
  length = out.size();
  EXPECT_EQ(final(run.device.h(), out.data(), &length), CKR_OPERATION_NOT_INITIALIZED);

  ASSERT_EQ(init(run.device.h(), &run.mechanism, run.key), CKR_OK);
  Bytes whole(64);
  length = whole.size();
  ASSERT_EQ((c.encrypt ? C_Encrypt : C_Decrypt)(run.device.h(), in.data(), in.size(), whole.data(), &length), CKR_OK);
  EXPECT_EQ(length, c.cipher.padding && c.encrypt ? 48u : 32u);
}

INSTANTIATE_TEST_SUITE_P(
    Crypto, LostUpdateAnswer,
    ::testing::Values(LostCase{"AesEcbEncrypt", {"", CKM_AES_ECB, CKK_AES, "AES-128-ECB", false, 16, false}, true},
                      LostCase{"AesEcbDecrypt", {"", CKM_AES_ECB, CKK_AES, "AES-128-ECB", false, 16, false}, false},
                      LostCase{
                          "AesCbcPadEncrypt", {"", CKM_AES_CBC_PAD, CKK_AES, "AES-128-CBC", true, 16, false}, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

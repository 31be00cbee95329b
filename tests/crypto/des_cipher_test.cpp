// Single DES on the device, as its mechanism list offers it: ECB, CBC and
// CBC with padding, in single-part calls and in the caller's updates of
// uneven sizes, short inputs and inputs that no single request carries. The
// ciphertexts are checked with OpenSSL's DES and decrypt back on the device.
#include <gtest/gtest.h>

#include "device_keys.h"
#include "logged_in.h"
#include "openssl_check.h"

namespace {

using namespace device_testing;

// Odd parity in every byte, as a DES key has it.
const Bytes kDesKey = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
const Bytes kIv = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7};

Bytes pattern(size_t size) {
  Bytes data(size);
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 13 + i / 241);
  return data;
}

struct DesCase {
  const char* name;
  CK_MECHANISM_TYPE mechanism;
  const char* cipher;
  bool withIv;
  bool padding;
  size_t size;
};

void PrintTo(const DesCase& c, std::ostream* out) { *out << c.name; }

std::string caseName(const testing::TestParamInfo<DesCase>& info) { return info.param.name; }

const DesCase kCases[] = {
    {"Ecb64", CKM_DES_ECB, "DES-ECB", false, false, 64},
    {"Ecb2504", CKM_DES_ECB, "DES-ECB", false, false, 2504},
    {"Cbc64", CKM_DES_CBC, "DES-CBC", true, false, 64},
    {"Cbc2504", CKM_DES_CBC, "DES-CBC", true, false, 2504},
    {"CbcPad61", CKM_DES_CBC_PAD, "DES-CBC", true, true, 61},
    {"CbcPad64", CKM_DES_CBC_PAD, "DES-CBC", true, true, 64},
    {"CbcPad2501", CKM_DES_CBC_PAD, "DES-CBC", true, true, 2501},
};

class DesCipher : public ::testing::TestWithParam<DesCase> {
 protected:
  CK_MECHANISM mechanism() {
    const DesCase& c = GetParam();
    return CK_MECHANISM{c.mechanism, c.withIv ? iv.data() : nullptr, c.withIv ? iv.size() : 0};
  }
  Bytes expected(const Bytes& key, const Bytes& plain) {
    const DesCase& c = GetParam();
    return encryptWith(c.cipher, key, c.withIv ? kIv : Bytes(), plain, c.padding);
  }

  Bytes iv = kIv;
};

// Encrypts or decrypts whole, the length asked first.
Bytes singlePart(CK_SESSION_HANDLE session, bool encrypt, const Bytes& in) {
  auto call = encrypt ? C_Encrypt : C_Decrypt;
  CK_ULONG length = 0;
  EXPECT_EQ(call(session, const_cast<CK_BYTE_PTR>(in.data()), in.size(), nullptr, &length), CKR_OK);
  Bytes out(length);
  EXPECT_EQ(call(session, const_cast<CK_BYTE_PTR>(in.data()), in.size(), out.data(), &length), CKR_OK);
  out.resize(length);
  return out;
}

// Encrypts or decrypts in updates of 5 and 13 bytes and the rest, each with
// room for all it can give, then the final part.
Bytes inUpdates(CK_SESSION_HANDLE session, bool encrypt, const Bytes& in) {
  auto update = encrypt ? C_EncryptUpdate : C_DecryptUpdate;
  auto final = encrypt ? C_EncryptFinal : C_DecryptFinal;
  Bytes out;
  size_t at = 0;
  for (size_t part : {size_t{5}, size_t{13}, in.size() - 18}) {
    Bytes piece(part + 16);
    CK_ULONG length = piece.size();
    EXPECT_EQ(update(session, const_cast<CK_BYTE_PTR>(in.data()) + at, part, piece.data(), &length), CKR_OK)
        << "update of " << part << " bytes at " << at;
    out.insert(out.end(), piece.begin(), piece.begin() + length);
    at += part;
  }
  Bytes last(16);
  CK_ULONG length = last.size();
  EXPECT_EQ(final(session, last.data(), &length), CKR_OK);
  out.insert(out.end(), last.begin(), last.begin() + length);
  return out;
}

TEST_P(DesCipher, SinglePartMatchesOpenSslAndDecryptsBack) {
  LoggedIn device;
  CK_OBJECT_HANDLE key = createSecretKey(device.h(), CKK_DES, kDesKey);
  CK_MECHANISM m = mechanism();
  const Bytes plain = pattern(GetParam().size);

  ASSERT_EQ(C_EncryptInit(device.h(), &m, key), CKR_OK);
  const Bytes encrypted = singlePart(device.h(), true, plain);
  EXPECT_EQ(encrypted, expected(kDesKey, plain));

  ASSERT_EQ(C_DecryptInit(device.h(), &m, key), CKR_OK);
  EXPECT_EQ(singlePart(device.h(), false, encrypted), plain);
}

TEST_P(DesCipher, UpdatesMatchOpenSslAndDecryptBack) {
  LoggedIn device;
  CK_OBJECT_HANDLE key = createSecretKey(device.h(), CKK_DES, kDesKey);
  CK_MECHANISM m = mechanism();
  const Bytes plain = pattern(GetParam().size);

  ASSERT_EQ(C_EncryptInit(device.h(), &m, key), CKR_OK);
  const Bytes encrypted = inUpdates(device.h(), true, plain);
  EXPECT_EQ(encrypted, expected(kDesKey, plain));

  ASSERT_EQ(C_DecryptInit(device.h(), &m, key), CKR_OK);
  EXPECT_EQ(inUpdates(device.h(), false, encrypted), plain);
}

// A key that CKM_DES_KEY_GEN made on the device serves the same mechanisms.
TEST_P(DesCipher, AGeneratedKeyEncryptsAsOpenSslDoes) {
  LoggedIn device;
  CK_MECHANISM generation{CKM_DES_KEY_GEN, nullptr, 0};
  CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
  CK_ATTRIBUTE tmpl[] = {{CKA_TOKEN, &no, 1},   {CKA_SENSITIVE, &no, 1}, {CKA_EXTRACTABLE, &yes, 1},
                         {CKA_ENCRYPT, &yes, 1}, {CKA_DECRYPT, &yes, 1}};
  CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
  ASSERT_EQ(C_GenerateKey(device.h(), &generation, tmpl, std::size(tmpl), &key), CKR_OK);
  const Bytes value = attribute(device.h(), key, CKA_VALUE);
  ASSERT_EQ(value.size(), 8u);
  CK_MECHANISM m = mechanism();
  const Bytes plain = pattern(GetParam().size);

  ASSERT_EQ(C_EncryptInit(device.h(), &m, key), CKR_OK);
  const Bytes encrypted = singlePart(device.h(), true, plain);
  EXPECT_EQ(encrypted, expected(value, plain));
  ASSERT_EQ(C_DecryptInit(device.h(), &m, key), CKR_OK);
  EXPECT_EQ(inUpdates(device.h(), false, encrypted), plain);
}

INSTANTIATE_TEST_SUITE_P(Modes, DesCipher, ::testing::ValuesIn(kCases), caseName);

}  // namespace

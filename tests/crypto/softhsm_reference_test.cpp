// The calls of a buffer one byte short, an oversized signature and outputs
// that outgrow one answer, side by side on the device (through the module)
// and on SoftHSM2 loaded directly, the reference token: the same calls give
// the same return values, lengths and bytes on both.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "device_keys.h"
#include "logged_in.h"
#include "tools.h"

namespace {

using namespace device_testing;

const char kSoftHsm[] = "/usr/lib/softhsm/libsofthsm2.so";
const char kPin[] = "123456";

struct Token {
  CK_FUNCTION_LIST* p;
  CK_SESSION_HANDLE h;
};

// SoftHSM2 in this process, on a token of its own in a fresh directory.
class SoftHsm2 {
 public:
  SoftHsm2() {
    char pattern[] = "/tmp/softhsm-reference-XXXXXX";
    m_dir = mkdtemp(pattern);
    const std::string config = m_dir + "/softhsm2.conf";
    std::filesystem::create_directory(m_dir + "/tokens");
    FILE* file = std::fopen(config.c_str(), "w");
    std::fprintf(file, "directories.tokendir = %s/tokens\nobjectstore.backend = file\n", m_dir.c_str());
    std::fclose(file);
    const testing_support::ToolRun made = testing_support::runTool(
        "SOFTHSM2_CONF=" + config + " softhsm2-util --init-token --free --label reference --pin " + kPin +
        " --so-pin 12345678");
    EXPECT_EQ(made.status, 0) << made.output;
    // Its own symbols first: this program exports the module's C_ functions,
    // which would stand in for SoftHSM2's own in its function list.
    m_library = dlopen(kSoftHsm, RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
    if (m_library == nullptr) throw std::runtime_error(dlerror());
    auto getFunctionList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(m_library, "C_GetFunctionList"));
    getFunctionList(&m_token.p);
    // SoftHSM2 reads its configuration once, in C_Initialize.
    setenv("SOFTHSM2_CONF", config.c_str(), 1);
    EXPECT_EQ(m_token.p->C_Initialize(nullptr), CKR_OK);
    unsetenv("SOFTHSM2_CONF");
    CK_SLOT_ID slots[8];
    CK_ULONG count = 8;
    EXPECT_EQ(m_token.p->C_GetSlotList(CK_TRUE, slots, &count), CKR_OK);
    EXPECT_EQ(m_token.p->C_OpenSession(slots[0], CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &m_token.h),
              CKR_OK);
    EXPECT_EQ(m_token.p->C_Login(m_token.h, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(kPin)), 6),
              CKR_OK);
  }
  ~SoftHsm2() {
    m_token.p->C_Finalize(nullptr);
    dlclose(m_library);
    std::filesystem::remove_all(m_dir);
  }
  const Token& token() const { return m_token; }

 private:
  std::string m_dir;
  void* m_library = nullptr;
  Token m_token{};
};

// What the calls answered, one line each: the name, the return value, the
// length and the output bytes where the call gives some.
using Transcript = std::vector<std::string>;

std::string hex(const CK_BYTE* bytes, size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
  }
  return text;
}

void note(Transcript& transcript, const std::string& what, CK_RV rv, CK_ULONG length = 0,
          const CK_BYTE* out = nullptr) {
  char line[96];
  std::snprintf(line, sizeof line, "%s: 0x%lx, %lu bytes ", what.c_str(), rv, length);
  transcript.push_back(line + (rv == CKR_OK && out != nullptr ? hex(out, length) : std::string()));
}

CK_OBJECT_HANDLE secretKey(const Token& t, CK_KEY_TYPE keyType, Bytes value) {
  CK_OBJECT_CLASS keyClass = CKO_SECRET_KEY;
  CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
  CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &keyClass, sizeof keyClass},
                         {CKA_KEY_TYPE, &keyType, sizeof keyType},
                         {CKA_TOKEN, &no, 1},
                         {CKA_ENCRYPT, &yes, 1},
                         {CKA_DECRYPT, &yes, 1},
                         {CKA_SIGN, &yes, 1},
                         {CKA_VERIFY, &yes, 1},
                         {CKA_VALUE, value.data(), value.size()}};
  CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
  EXPECT_EQ(t.p->C_CreateObject(t.h, tmpl, sizeof tmpl / sizeof tmpl[0], &key), CKR_OK);
  return key;
}

Bytes pattern(size_t size) {
  Bytes data(size);
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 17 + i / 239);
  return data;
}

void digestOneByteShort(const Token& t, Transcript& out) {
  CK_MECHANISM sha256{CKM_SHA256, nullptr, 0};
  Bytes data = pattern(5000), digest(64);
  note(out, "C_DigestInit", t.p->C_DigestInit(t.h, &sha256));
  for (CK_ULONG room : {31, 32}) {
    CK_ULONG length = room;
    const CK_RV rv = t.p->C_Digest(t.h, data.data(), data.size(), digest.data(), &length);
    note(out, "C_Digest into " + std::to_string(room), rv, length, digest.data());
  }
  CK_ULONG length = 32;
  note(out, "C_DigestFinal", t.p->C_DigestFinal(t.h, digest.data(), &length));
}

void signFinalOneByteShort(const Token& t, Transcript& out) {
  CK_OBJECT_HANDLE key = secretKey(t, CKK_GENERIC_SECRET, bytesOf("0123456789abcdef0123456789abcdef"));
  CK_MECHANISM hmac{CKM_SHA256_HMAC, nullptr, 0};
  Bytes data = pattern(3000), mac(64);
  note(out, "C_SignInit", t.p->C_SignInit(t.h, &hmac, key));
  note(out, "C_SignUpdate", t.p->C_SignUpdate(t.h, data.data(), data.size()));
  for (CK_ULONG room : {31, 32, 32}) {
    CK_ULONG length = room;
    const CK_RV rv = t.p->C_SignFinal(t.h, mac.data(), &length);
    note(out, "C_SignFinal into " + std::to_string(room), rv, length, mac.data());
  }
}

void oversizedSignature(const Token& t, Transcript& out) {
  CK_OBJECT_HANDLE key = secretKey(t, CKK_GENERIC_SECRET, bytesOf("0123456789abcdef0123456789abcdef"));
  CK_MECHANISM hmac{CKM_SHA256_HMAC, nullptr, 0};
  Bytes signature(2100, 0x33);
  for (size_t size : {100, 3000}) {
    Bytes data = pattern(size);
    note(out, "C_VerifyInit", t.p->C_VerifyInit(t.h, &hmac, key));
    note(out, "C_Verify of " + std::to_string(size),
         t.p->C_Verify(t.h, data.data(), data.size(), signature.data(), signature.size()));
    note(out, "C_VerifyFinal", t.p->C_VerifyFinal(t.h, signature.data(), 32));
    note(out, "C_VerifyInit", t.p->C_VerifyInit(t.h, &hmac, key));
    note(out, "C_VerifyUpdate", t.p->C_VerifyUpdate(t.h, data.data(), data.size()));
    note(out, "C_VerifyFinal oversized", t.p->C_VerifyFinal(t.h, signature.data(), signature.size()));
    note(out, "C_VerifyFinal", t.p->C_VerifyFinal(t.h, signature.data(), 32));
  }
}

void paddedAroundOneAnswer(const Token& t, Transcript& out) {
  Bytes iv(16, 0x0F);
  CK_OBJECT_HANDLE key = secretKey(t, CKK_AES, bytesOf("0123456789abcdef"));
  CK_MECHANISM cbcPad{CKM_AES_CBC_PAD, iv.data(), iv.size()};
  for (size_t size = 2028; size <= 2040; ++size) {
    Bytes plain = pattern(size), cipher(size + 16), back(size + 16);
    note(out, "C_EncryptInit", t.p->C_EncryptInit(t.h, &cbcPad, key));
    CK_ULONG length = 0;
    note(out, "C_Encrypt query of " + std::to_string(size),
         t.p->C_Encrypt(t.h, plain.data(), plain.size(), nullptr, &length), length);
    CK_RV rv = t.p->C_Encrypt(t.h, plain.data(), plain.size(), cipher.data(), &length);
    note(out, "C_Encrypt of " + std::to_string(size), rv, length, cipher.data());
    note(out, "C_DecryptInit", t.p->C_DecryptInit(t.h, &cbcPad, key));
    CK_ULONG plainLength = back.size();
    rv = t.p->C_Decrypt(t.h, cipher.data(), length, back.data(), &plainLength);
    note(out, "C_Decrypt", rv, plainLength, back.data());
  }
}

void heldBackUpdate(const Token& t, Transcript& out) {
  CK_OBJECT_HANDLE key = secretKey(t, CKK_AES, bytesOf("0123456789abcdef"));
  CK_MECHANISM ecb{CKM_AES_ECB, nullptr, 0};
  Bytes plain = pattern(2048), cipher(4096);
  note(out, "C_EncryptInit", t.p->C_EncryptInit(t.h, &ecb, key));
  CK_ULONG written = 0;
  for (size_t part : {15, 2033}) {
    CK_ULONG length = cipher.size() - written;
    const CK_RV rv =
        t.p->C_EncryptUpdate(t.h, plain.data() + (part == 15 ? 0 : 15), part, cipher.data() + written, &length);
    note(out, "C_EncryptUpdate of " + std::to_string(part), rv, length, cipher.data() + written);
    written += rv == CKR_OK ? length : 0;
  }
  CK_ULONG length = cipher.size() - written;
  const CK_RV rv = t.p->C_EncryptFinal(t.h, cipher.data() + written, &length);
  note(out, "C_EncryptFinal", rv, length, cipher.data() + written);
}

struct Scenario {
  const char* name;
  std::function<void(const Token&, Transcript&)> calls;
};

class AsSoftHsm2 : public ::testing::TestWithParam<Scenario> {};

TEST_P(AsSoftHsm2, TheDeviceAnswersAlike) {
  LoggedIn device;
  CK_FUNCTION_LIST* module = nullptr;
  ASSERT_EQ(C_GetFunctionList(&module), CKR_OK);
  Transcript onDevice, onReference;
  GetParam().calls(Token{module, device.h()}, onDevice);
  SoftHsm2 reference;
  GetParam().calls(reference.token(), onReference);
  EXPECT_EQ(onDevice, onReference);
}

INSTANTIATE_TEST_SUITE_P(Crypto, AsSoftHsm2,
                         ::testing::Values(Scenario{"DigestOneByteShort", digestOneByteShort},
                                           Scenario{"SignFinalOneByteShort", signFinalOneByteShort},
                                           Scenario{"OversizedSignature", oversizedSignature},
                                           Scenario{"PaddedAroundOneAnswer", paddedAroundOneAnswer},
                                           Scenario{"HeldBackUpdate", heldBackUpdate}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

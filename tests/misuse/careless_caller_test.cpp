// Calls a careless application makes: each is refused before anything is
// sent, so that no device operation is lost to it, and the operation it
// interrupted goes on.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "crafted_answer.h"
#include "device_keys.h"
#include "logged_in.h"

using device_testing::Bytes;
using device_testing::LoggedIn;

namespace {

constexpr CK_SESSION_HANDLE kUnknownSession = 0x0100BEEF00000001ULL;

// Everything a case needs: the session, an AES key and a data object on the
// device, and buffers.
struct Scene {
  LoggedIn& device;
  CK_OBJECT_HANDLE key;
  CK_OBJECT_HANDLE object;
  Bytes block = Bytes(16, 0x42);
  Bytes out = Bytes(64, 0);
  CK_ULONG length = 64;
};

// Starts the operation that the careless call interrupts, and finishes it
// properly afterwards.
using Step = std::function<CK_RV(Scene&)>;

struct CarelessCall {
  const char* name;
  Step before;  // may be empty
  Step call;
  CK_RV expected;
  Step after;  // may be empty: the interrupted operation, finished
};

CK_MECHANISM aesEcb{CKM_AES_ECB, nullptr, 0};

CK_RV encryptInit(Scene& s) { return C_EncryptInit(s.device.h(), &aesEcb, s.key); }
CK_RV decryptInit(Scene& s) { return C_DecryptInit(s.device.h(), &aesEcb, s.key); }

// A template whose second entry has a length but no value.
struct HalfTemplate {
  CK_OBJECT_CLASS secretClass = CKO_SECRET_KEY;
  CK_ATTRIBUTE entries[2] = {{CKA_CLASS, &secretClass, sizeof secretClass}, {CKA_LABEL, nullptr, 16}};
};

const CarelessCall kCalls[] = {
    // A null length pointer in the encrypt and decrypt families.
    {"EncryptWithoutLength", encryptInit,
     [](Scene& s) { return C_Encrypt(s.device.h(), s.block.data(), 16, s.out.data(), nullptr); }, CKR_ARGUMENTS_BAD,
     [](Scene& s) { return C_Encrypt(s.device.h(), s.block.data(), 16, s.out.data(), &s.length); }},
    {"EncryptUpdateWithoutLength", encryptInit,
     [](Scene& s) { return C_EncryptUpdate(s.device.h(), s.block.data(), 16, s.out.data(), nullptr); },
     CKR_ARGUMENTS_BAD,
     [](Scene& s) { return C_EncryptUpdate(s.device.h(), s.block.data(), 16, s.out.data(), &s.length); }},
    {"EncryptFinalWithoutLength", encryptInit,
     [](Scene& s) { return C_EncryptFinal(s.device.h(), s.out.data(), nullptr); }, CKR_ARGUMENTS_BAD,
     [](Scene& s) { return C_EncryptFinal(s.device.h(), s.out.data(), &s.length); }},
    {"DecryptWithoutLength", decryptInit,
     [](Scene& s) { return C_Decrypt(s.device.h(), s.block.data(), 16, s.out.data(), nullptr); }, CKR_ARGUMENTS_BAD,
     [](Scene& s) { return C_Decrypt(s.device.h(), s.block.data(), 16, s.out.data(), &s.length); }},
    {"DecryptUpdateWithoutLength", decryptInit,
     [](Scene& s) { return C_DecryptUpdate(s.device.h(), s.block.data(), 16, s.out.data(), nullptr); },
     CKR_ARGUMENTS_BAD,
     [](Scene& s) { return C_DecryptUpdate(s.device.h(), s.block.data(), 16, s.out.data(), &s.length); }},
    {"DecryptFinalWithoutLength", decryptInit,
     [](Scene& s) { return C_DecryptFinal(s.device.h(), s.out.data(), nullptr); }, CKR_ARGUMENTS_BAD,
     [](Scene& s) { return C_DecryptFinal(s.device.h(), s.out.data(), &s.length); }},

    // Length queries answered without the device still know their sessions.
    {"SignLengthQueryOnAnUnknownSession", nullptr,
     [](Scene& s) { return C_Sign(kUnknownSession, s.block.data(), 16, nullptr, &s.length); },
     CKR_SESSION_HANDLE_INVALID, nullptr},
    {"SignFinalLengthQueryOnAnUnknownSession", nullptr,
     [](Scene& s) { return C_SignFinal(kUnknownSession, nullptr, &s.length); }, CKR_SESSION_HANDLE_INVALID, nullptr},
    {"NoRandomBytesOnAnUnknownSession", nullptr,
     [](Scene& s) { return C_GenerateRandom(kUnknownSession, s.out.data(), 0); }, CKR_SESSION_HANDLE_INVALID, nullptr},

    // Template entries with a length but no value, where values are sent.
    {"CreateObject", nullptr,
     [](Scene& s) {
       HalfTemplate t;
       CK_OBJECT_HANDLE made;
       return C_CreateObject(s.device.h(), t.entries, 2, &made);
     },
     CKR_ARGUMENTS_BAD, nullptr},
    {"CopyObject", nullptr,
     [](Scene& s) {
       HalfTemplate t;
       CK_OBJECT_HANDLE made;
       return C_CopyObject(s.device.h(), s.object, t.entries + 1, 1, &made);
     },
     CKR_ARGUMENTS_BAD, nullptr},
    {"SetAttributeValue", nullptr,
     [](Scene& s) {
       HalfTemplate t;
       return C_SetAttributeValue(s.device.h(), s.object, t.entries + 1, 1);
     },
     CKR_ARGUMENTS_BAD, nullptr},
    {"GenerateKey", nullptr,
     [](Scene& s) {
       HalfTemplate t;
       CK_MECHANISM generate{CKM_AES_KEY_GEN, nullptr, 0};
       CK_OBJECT_HANDLE made;
       return C_GenerateKey(s.device.h(), &generate, t.entries, 2, &made);
     },
     CKR_ARGUMENTS_BAD, nullptr},
    {"GenerateKeyPairPublicTemplate", nullptr,
     [](Scene& s) {
       HalfTemplate t;
       CK_ATTRIBUTE none{CKA_TOKEN, nullptr, 0};
       CK_MECHANISM generate{CKM_EC_KEY_PAIR_GEN, nullptr, 0};
       CK_OBJECT_HANDLE publicKey, privateKey;
       return C_GenerateKeyPair(s.device.h(), &generate, t.entries + 1, 1, &none, 0, &publicKey, &privateKey);
     },
     CKR_ARGUMENTS_BAD, nullptr},
    {"GenerateKeyPairPrivateTemplate", nullptr,
     [](Scene& s) {
       HalfTemplate t;
       CK_ATTRIBUTE none{CKA_TOKEN, nullptr, 0};
       CK_MECHANISM generate{CKM_EC_KEY_PAIR_GEN, nullptr, 0};
       CK_OBJECT_HANDLE publicKey, privateKey;
       return C_GenerateKeyPair(s.device.h(), &generate, &none, 0, t.entries + 1, 1, &publicKey, &privateKey);
     },
     CKR_ARGUMENTS_BAD, nullptr},
    {"UnwrapKey", nullptr,
     [](Scene& s) {
       HalfTemplate t;
       CK_MECHANISM unwrap{CKM_AES_KEY_WRAP, nullptr, 0};
       CK_OBJECT_HANDLE made;
       return C_UnwrapKey(s.device.h(), &unwrap, s.key, s.block.data(), 16, t.entries, 2, &made);
     },
     CKR_ARGUMENTS_BAD, nullptr},
    {"DeriveKey", nullptr,
     [](Scene& s) {
       HalfTemplate t;
       CK_KEY_DERIVATION_STRING_DATA data{s.block.data(), 16};
       CK_MECHANISM derive{CKM_AES_ECB_ENCRYPT_DATA, &data, sizeof data};
       CK_OBJECT_HANDLE made;
       return C_DeriveKey(s.device.h(), &derive, s.key, t.entries, 2, &made);
     },
     CKR_ARGUMENTS_BAD, nullptr},
};

void PrintTo(const CarelessCall& c, std::ostream* out) { *out << c.name; }

class CarelessCaller : public ::testing::TestWithParam<CarelessCall> {};

TEST_P(CarelessCaller, IsRefusedBeforeAnythingIsSent) {
  const CarelessCall& c = GetParam();
  LoggedIn device;
  Scene scene{device, device_testing::createSecretKey(device.h(), CKK_AES, Bytes(16, 0x11)), CK_INVALID_HANDLE};
  scene.object = scene.key;
  if (c.before) {
    ASSERT_EQ(c.before(scene), CKR_OK);
  }
  device.clearRequests();

  EXPECT_EQ(c.call(scene), c.expected);
  EXPECT_TRUE(device.requests().empty()) << "the careless call reached the device";

  // The operation it interrupted was not lost on the device.
  if (c.after) {
    scene.length = scene.out.size();
    EXPECT_EQ(c.after(scene), CKR_OK);
  }
}

INSTANTIATE_TEST_SUITE_P(Calls, CarelessCaller, ::testing::ValuesIn(kCalls),
                         [](const ::testing::TestParamInfo<CarelessCall>& info) {
                           return std::string(info.param.name);
                         });

// A length query whose answer states no length and carries no data says
// nothing of the length: no success, and the caller's value stays.
TEST(LengthQuery, AnAnswerWithoutLengthOrDataIsADeviceErrorAndLeavesTheCallersLength) {
  LoggedIn device;
  CK_OBJECT_HANDLE key = device_testing::createSecretKey(device.h(), CKK_AES, Bytes(16, 0x11));
  ASSERT_EQ(C_EncryptInit(device.h(), &aesEcb, key), CKR_OK);
  device_testing::answerNextWith(device, CKR_OK);
  Bytes block(16, 0x42);
  CK_ULONG length = 77;
  EXPECT_EQ(C_Encrypt(device.h(), block.data(), 16, nullptr, &length), CKR_DEVICE_ERROR);
  EXPECT_EQ(length, 77u);
}

}  // namespace

// The mechanism list and the mechanism limits.
#include <gtest/gtest.h>

#include "devices.h"
#include "p11.h"
#include "work_dir.h"

using namespace testing_support;

namespace {

// The comparison goes entry by entry, so order matters as much as content. The list is not
// ascending: 0x220 comes first and 0x0 only eleventh. A change to the module's list must be
// repeated here at the same place, and in the 57 that the test below uses as a literal.
const CK_MECHANISM_TYPE kExpectedList[] = {
    0x220, 0x255, 0x250, 0x260,  0x270,  0x221,  0x256,  0x251,  0x261,  0x271,  0x0,    0x1,    0x3,    0x5,    0x6,
    0x9,   0x46,  0x40,  0x41,   0x42,   0xE,    0x47,   0x43,   0x44,   0x45,   0x120,  0x131,  0x121,  0x122,  0x125,
    0x132, 0x133, 0x136, 0x1102, 0x1103, 0x1080, 0x1081, 0x1082, 0x1085, 0x1086, 0x2109, 0x1104, 0x1105, 0x2000, 0x10,
    0x11,  0x12,  0x13,  0x14,   0x15,   0x16,   0x20,   0x2001, 0x21,   0x1040, 0x1041, 0x1050,
};

// The two devices carry different products, yet both slots must give the same list, so the list
// may not depend on the model. Each slot goes through the three usual steps: ask for the count,
// fail with a short buffer, then fetch the whole list.
TEST(MechanismList, FixedListForEverySlot) {
  devsim::Simulator sim(devices({device("000000000001"), device("000000000002", "Pellowen")}));
  ScopedWorkDir dir;
  Initialized init;
  // Guards the literal 57 used for the counts and the buffer below; if the table grows or shrinks,
  // the test stops here.
  ASSERT_EQ(std::size(kExpectedList), 57u);
  for (CK_SLOT_ID slot : {0, 1}) {
    CK_ULONG count = 0;
    ASSERT_EQ(C_GetMechanismList(slot, nullptr, &count), CKR_OK);
    EXPECT_EQ(count, 57u);
    std::vector<CK_MECHANISM_TYPE> list(57, 0);
    // One entry short of 57. The refused call must still put the needed count into the variable,
    // because the next call passes it on unchanged as the buffer's capacity.
    count = 56;
    EXPECT_EQ(C_GetMechanismList(slot, list.data(), &count), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 57u);
    ASSERT_EQ(C_GetMechanismList(slot, list.data(), &count), CKR_OK);
    EXPECT_EQ(list, std::vector<CK_MECHANISM_TYPE>(std::begin(kExpectedList), std::end(kExpectedList)));
  }
  // Left unset because only the return code is looked at. Slot 2 is the first number past the two
  // devices.
  CK_ULONG count;
  EXPECT_EQ(C_GetMechanismList(2, nullptr, &count), CKR_SLOT_ID_INVALID);
  EXPECT_EQ(C_GetMechanismList(0, nullptr, nullptr), CKR_ARGUMENTS_BAD);
}

// One row of expected C_GetMechanismInfo results. The unit of min and max belongs to the
// mechanism, as in PKCS#11: RSA rows count bits (1024 to 4096), AES key rows count bytes (16 to
// 32). The HMAC minimum is the length of the digest, such as 20 for SHA-1 and 64 for SHA-512. Rows
// with 0 and 0 state no key size.
struct Limits {
  CK_MECHANISM_TYPE type;
  CK_ULONG min, max;
  CK_FLAGS flags;
};

// Every mechanism the module answers for, with its limits on a "Vexor" device.
const Limits kExpectedLimits[] = {
    {CKM_RSA_PKCS_KEY_PAIR_GEN, 1024, 4096, 0x10001},
    {CKM_RSA_PKCS, 1024, 4096, 0x62B01},
    {CKM_RSA_X_509, 1024, 4096, 0x2B01},
    {CKM_RSA_PKCS_OAEP, 1024, 4096, 0x60301},
    {CKM_MD5_RSA_PKCS, 1024, 4096, 0x2801},
    {CKM_SHA1_RSA_PKCS, 1024, 4096, 0x2801},
    {CKM_SHA1_RSA_PKCS_PSS, 1024, 4096, 0x2801},
    {CKM_SHA224_RSA_PKCS, 1024, 4096, 0x2801},
    {CKM_SHA256_RSA_PKCS, 1024, 4096, 0x2801},
    {CKM_SHA384_RSA_PKCS, 1024, 4096, 0x2801},
    {CKM_SHA512_RSA_PKCS, 1024, 4096, 0x2801},
    {CKM_SHA224_RSA_PKCS_PSS, 1024, 4096, 0x2801},
    {CKM_SHA256_RSA_PKCS_PSS, 1024, 4096, 0x2801},
    {CKM_SHA384_RSA_PKCS_PSS, 1024, 4096, 0x2801},
    {CKM_SHA512_RSA_PKCS_PSS, 1024, 4096, 0x2801},
    {CKM_DSA_KEY_PAIR_GEN, 1024, 2048, 0x10001},
    {CKM_DH_PKCS_KEY_PAIR_GEN, 1024, 2048, 0x10001},
    {CKM_DSA, 1024, 2048, 0x2801},
    {CKM_DSA_SHA1, 1024, 2048, 0x2801},
    {CKM_DSA_SHA224, 1024, 2048, 0x2801},
    {CKM_DSA_SHA256, 1024, 2048, 0x2801},
    {CKM_DSA_SHA384, 1024, 2048, 0x2801},
    {CKM_DSA_SHA512, 1024, 2048, 0x2801},
    {CKM_DH_PKCS_DERIVE, 1024, 2048, 0x80001},
    {CKM_DSA_PARAMETER_GEN, 1024, 2048, 0x8000},
    {CKM_DH_PKCS_PARAMETER_GEN, 1024, 2048, 0x8001},
    {CKM_DES_KEY_GEN, 0, 0, 0x8001},
    {CKM_DES2_KEY_GEN, 0, 0, 0x8001},
    {CKM_DES3_KEY_GEN, 0, 0, 0x8001},
    {CKM_DES_ECB, 0, 0, 0x301},
    {CKM_DES_CBC, 0, 0, 0x301},
    {CKM_DES_CBC_PAD, 0, 0, 0x301},
    {CKM_DES3_ECB, 0, 0, 0x301},
    {CKM_DES3_CBC, 0, 0, 0x301},
    {CKM_DES3_CBC_PAD, 0, 0, 0x301},
    {CKM_MD5, 0, 0, 0x401},
    {CKM_SHA_1, 0, 0, 0x401},
    {CKM_SHA224, 0, 0, 0x401},
    {CKM_SHA256, 0, 0, 0x401},
    {CKM_SHA384, 0, 0, 0x401},
    {CKM_SHA512, 0, 0, 0x401},
    {CKM_MD5_HMAC, 16, 512, 0x2801},
    {CKM_SHA_1_HMAC, 20, 512, 0x2801},
    {CKM_SHA224_HMAC, 28, 512, 0x2801},
    {CKM_SHA256_HMAC, 32, 512, 0x2801},
    {CKM_SHA384_HMAC, 48, 512, 0x2801},
    {CKM_SHA512_HMAC, 64, 512, 0x2801},
    {CKM_EC_KEY_PAIR_GEN, 192, 521, 0x1910001},
    {CKM_ECDSA, 192, 521, 0x1902801},
    {CKM_ECDH1_DERIVE, 192, 521, 0x80001},
    {CKM_AES_KEY_GEN, 16, 32, 0x8001},
    {CKM_AES_ECB, 16, 32, 0x301},
    {CKM_AES_CBC, 16, 32, 0x301},
    {CKM_AES_CBC_PAD, 16, 32, 0x301},
    {CKM_AES_CTR, 16, 32, 0x301},
    {CKM_AES_CMAC, 16, 32, 0x2801},
    {CKM_DES_ECB_ENCRYPT_DATA, 0, 0, 0x80001},
    {CKM_DES_CBC_ENCRYPT_DATA, 0, 0, 0x80001},
    {CKM_DES3_ECB_ENCRYPT_DATA, 0, 0, 0x80001},
    {CKM_DES3_CBC_ENCRYPT_DATA, 0, 0, 0x80001},
    {CKM_AES_ECB_ENCRYPT_DATA, 0, 0, 0x80001},
    {CKM_AES_CBC_ENCRYPT_DATA, 0, 0, 0x80001},
    {CKM_AES_KEY_WRAP, 16, 0x80000000UL, 0x60001},
};

// The limits table has 63 rows and the list only 57 entries, so the module answers for some
// mechanisms that it does not list. The first loop pins the exact limits; the second starts from
// the list and would catch an entry that has no limits at all.
TEST(MechanismInfo, TableOfLimits) {
  devsim::Simulator sim(devices({device("000000000001")}));
  ScopedWorkDir dir;
  Initialized init;
  ASSERT_EQ(std::size(kExpectedLimits), 63u);
  for (const Limits& expected : kExpectedLimits) {
    CK_MECHANISM_INFO info;
    // A failure ends the test here, since info is not initialised and the comparisons below would
    // read leftover stack values. The type is printed in hex so that the failing row can be found.
    ASSERT_EQ(C_GetMechanismInfo(0, expected.type, &info), CKR_OK) << std::hex << expected.type;
    EXPECT_EQ(info.ulMinKeySize, expected.min) << std::hex << expected.type;
    EXPECT_EQ(info.ulMaxKeySize, expected.max) << std::hex << expected.type;
    EXPECT_EQ(info.flags, expected.flags) << std::hex << expected.type;
  }
  // Every listed mechanism has limits.
  for (CK_MECHANISM_TYPE type : kExpectedList) {
    CK_MECHANISM_INFO info;
    EXPECT_EQ(C_GetMechanismInfo(0, type, &info), CKR_OK) << std::hex << type;
  }
}

// The slots are given opposite models, so a limit taken from the wrong device shows up: slot 0
// must say 2048 for key pair generation and slot 1 must say 4096.
TEST(MechanismInfo, RsaKeyPairLimitDependsOnTheModel) {
  devsim::Simulator sim(devices({device("000000000001", "Pellowen"), device("000000000002", "Vexor")}));
  ScopedWorkDir dir;
  Initialized init;
  CK_SLOT_INFO slot;
  ASSERT_EQ(C_GetSlotInfo(0, &slot), CKR_OK);  // the model is known once the device was opened
  ASSERT_EQ(C_GetSlotInfo(1, &slot), CKR_OK);
  CK_MECHANISM_INFO info;
  ASSERT_EQ(C_GetMechanismInfo(0, CKM_RSA_PKCS_KEY_PAIR_GEN, &info), CKR_OK);
  EXPECT_EQ(info.ulMaxKeySize, 2048u);
  ASSERT_EQ(C_GetMechanismInfo(1, CKM_RSA_PKCS_KEY_PAIR_GEN, &info), CKR_OK);
  EXPECT_EQ(info.ulMaxKeySize, 4096u);
  // Back on the 2048-bit model, using an RSA key still goes up to 4096: the smaller limit holds
  // for generating a key pair, not for this mechanism.
  ASSERT_EQ(C_GetMechanismInfo(0, CKM_RSA_PKCS, &info), CKR_OK);
  EXPECT_EQ(info.ulMaxKeySize, 4096u);
}

TEST(MechanismInfo, UnknownMechanismIsLogged) {
  devsim::Simulator sim(devices({device("000000000001")}));
  ScopedWorkDir dir(R"({"logging": {"loglevel": 40, "logfile": "module.log"}})");
  Initialized init;
  // The values 1, 2, 3 are markers: the minimum must still be 1 after the refused call, so nothing
  // was written over it.
  CK_MECHANISM_INFO info{1, 2, 3};
  EXPECT_EQ(C_GetMechanismInfo(0, CKM_AES_GCM, &info), CKR_MECHANISM_INVALID);
  EXPECT_EQ(info.ulMinKeySize, 1u);
  EXPECT_NE(dir.read("module.log").find("WARN : Mechanism not supported: 0x00001087\n"), std::string::npos);
  // Both remaining calls name a mechanism that the module does support, so the errors can only
  // come from the null pointer and from slot 1, which does not exist with one device.
  EXPECT_EQ(C_GetMechanismInfo(0, CKM_SHA256, nullptr), CKR_ARGUMENTS_BAD);
  EXPECT_EQ(C_GetMechanismInfo(1, CKM_SHA256, &info), CKR_SLOT_ID_INVALID);
}

}  // namespace

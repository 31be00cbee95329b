// The argument checks of the encryption, signing and digest calls: each
// refusal comes before any device traffic.
#include <gtest/gtest.h>

#include <functional>

#include "logged_in.h"
#include "test_framing.h"

namespace {

using namespace device_testing;

// The call takes the session as an argument so that one table can run with a real handle, an
// altered one or an arbitrary one. Most refusals share the default for expected; kEveryCall leaves
// it unused, since its two suites each expect one fixed code.
struct CallCase {
  const char* name;
  std::function<CK_RV(CK_SESSION_HANDLE)> call;
  CK_RV expected = CKR_ARGUMENTS_BAD;
};

// GoogleTest appends this to the test name, so names must be unique within a table and consist of
// letters, digits and underscores.
std::string caseName(const ::testing::TestParamInfo<CallCase>& info) { return info.param.name; }

CK_BYTE g_data[16];
// Shared by all cases as the in-out length. That works because the calls using it are expected to
// be refused; a successful one could change it for those after it.
CK_ULONG g_length = sizeof g_data;
// A null parameter with length 0 is the well-formed empty case, in contrast to g_hanging.
CK_MECHANISM g_sha256{CKM_SHA256, nullptr, 0};
CK_MECHANISM g_hanging{CKM_AES_CBC, nullptr, 16};  // a length without a parameter
// The source pointer is set while its length is 0. That mismatch is the defect g_oaepHalfSource
// tests.
CK_RSA_PKCS_OAEP_PARAMS g_oaep{CKM_SHA_1, CKG_MGF1_SHA1, CKZ_DATA_SPECIFIED, g_data, 0};
// With 8-byte CK_ULONG and pointers the structure takes 40 bytes, so 24 ends right before the
// source pointer.
CK_MECHANISM g_oaepShort{CKM_RSA_PKCS_OAEP, &g_oaep, 24};
// The size is right here, which leaves the half-given source as the only reason to refuse.
CK_MECHANISM g_oaepHalfSource{CKM_RSA_PKCS_OAEP, &g_oaep, sizeof g_oaep};
// The content does not matter: the refusal depends on the mechanism type. GCM parameters are
// rewritten with offsets for the device, as cipher_test.cpp shows, while CCM is answered with
// CKR_MECHANISM_PARAM_INVALID.
CK_BYTE g_ccmParams[48];
CK_MECHANISM g_ccm{CKM_AES_CCM, g_ccmParams, sizeof g_ccmParams};

class Refusals : public ::testing::TestWithParam<CallCase> {};

TEST_P(Refusals, ComeWithoutTraffic) {
  LoggedIn device;
  EXPECT_EQ(GetParam().call(device.h()), GetParam().expected);
  // This also relies on LoggedIn handing over an empty request log, although logging in needs
  // exchanges of its own.
  EXPECT_TRUE(device.requests().empty());
}

// Key handle 1 is arbitrary, and no operation is started before the sign, verify and digest calls:
// the argument check must answer before a missing key or operation can matter. C_SignUpdate and
// C_DigestUpdate refuse a null part even with length 0, whereas C_VerifyUpdate appears only with
// length 4, because it accepts an empty null part. DigestNothingWithLength also needs its 4: with
// length 0 the same call is a valid length query.
INSTANTIATE_TEST_SUITE_P(
    Crypto, Refusals,
    ::testing::Values(
        CallCase{"EncryptInitNullMechanism", [](CK_SESSION_HANDLE h) { return C_EncryptInit(h, nullptr, 1); }},
        CallCase{"EncryptInitHangingLength", [](CK_SESSION_HANDLE h) { return C_EncryptInit(h, &g_hanging, 1); }},
        CallCase{"EncryptInitShortOaep", [](CK_SESSION_HANDLE h) { return C_EncryptInit(h, &g_oaepShort, 1); }},
        CallCase{"EncryptInitHalfOaepSource",
                 [](CK_SESSION_HANDLE h) { return C_EncryptInit(h, &g_oaepHalfSource, 1); }},
        CallCase{"EncryptInitPointerParameterWithoutCarriedForm",
                 [](CK_SESSION_HANDLE h) { return C_EncryptInit(h, &g_ccm, 1); }, CKR_MECHANISM_PARAM_INVALID},
        CallCase{"DecryptInitNullMechanism", [](CK_SESSION_HANDLE h) { return C_DecryptInit(h, nullptr, 1); }},
        CallCase{"DecryptInitShortOaep", [](CK_SESSION_HANDLE h) { return C_DecryptInit(h, &g_oaepShort, 1); }},
        CallCase{"SignInitNullMechanism", [](CK_SESSION_HANDLE h) { return C_SignInit(h, nullptr, 1); }},
        CallCase{"SignInitHangingLength", [](CK_SESSION_HANDLE h) { return C_SignInit(h, &g_hanging, 1); }},
        CallCase{"SignInitPointerParameterWithoutCarriedForm",
                 [](CK_SESSION_HANDLE h) { return C_SignInit(h, &g_ccm, 1); }, CKR_MECHANISM_PARAM_INVALID},
        CallCase{"VerifyInitNullMechanism", [](CK_SESSION_HANDLE h) { return C_VerifyInit(h, nullptr, 1); }},
        CallCase{"VerifyInitHangingLength", [](CK_SESSION_HANDLE h) { return C_VerifyInit(h, &g_hanging, 1); }},
        CallCase{"SignNullLength", [](CK_SESSION_HANDLE h) { return C_Sign(h, g_data, 4, g_data, nullptr); }},
        CallCase{"SignNullDataWithLength", [](CK_SESSION_HANDLE h) { return C_Sign(h, nullptr, 4, g_data, &g_length); }},
        CallCase{"SignUpdateNullPart", [](CK_SESSION_HANDLE h) { return C_SignUpdate(h, nullptr, 0); }},
        CallCase{"SignUpdateNullPartWithLength", [](CK_SESSION_HANDLE h) { return C_SignUpdate(h, nullptr, 4); }},
        CallCase{"SignFinalNullLength", [](CK_SESSION_HANDLE h) { return C_SignFinal(h, g_data, nullptr); }},
        CallCase{"VerifyNullDataWithLength", [](CK_SESSION_HANDLE h) { return C_Verify(h, nullptr, 4, g_data, 4); }},
        CallCase{"VerifyNullSignature", [](CK_SESSION_HANDLE h) { return C_Verify(h, g_data, 4, nullptr, 0); }},
        CallCase{"VerifyUpdateNullWithLength", [](CK_SESSION_HANDLE h) { return C_VerifyUpdate(h, nullptr, 4); }},
        CallCase{"VerifyFinalNullWithLength", [](CK_SESSION_HANDLE h) { return C_VerifyFinal(h, nullptr, 4); }},
        CallCase{"DigestInitNullMechanism", [](CK_SESSION_HANDLE h) { return C_DigestInit(h, nullptr); }},
        CallCase{"DigestInitHangingLength", [](CK_SESSION_HANDLE h) { return C_DigestInit(h, &g_hanging); }},
        CallCase{"DigestUpdateNullPart", [](CK_SESSION_HANDLE h) { return C_DigestUpdate(h, nullptr, 0); }},
        CallCase{"DigestFinalNullLength", [](CK_SESSION_HANDLE h) { return C_DigestFinal(h, g_data, nullptr); }},
        CallCase{"DigestNullLength", [](CK_SESSION_HANDLE h) { return C_Digest(h, g_data, 4, g_data, nullptr); }},
        CallCase{"DigestNullDataWithLength",
                 [](CK_SESSION_HANDLE h) { return C_Digest(h, nullptr, 4, g_data, &g_length); }},
        CallCase{"DigestNothingWithLength",
                 [](CK_SESSION_HANDLE h) { return C_Digest(h, nullptr, 4, nullptr, &g_length); }}),
    caseName);

// Well-formed calls of every function, for the session and initialisation checks.
const CallCase kEveryCall[] = {
    {"EncryptInit", [](CK_SESSION_HANDLE h) { return C_EncryptInit(h, &g_sha256, 1); }},
    {"Encrypt", [](CK_SESSION_HANDLE h) { return C_Encrypt(h, g_data, 4, g_data, &g_length); }},
    {"EncryptUpdate", [](CK_SESSION_HANDLE h) { return C_EncryptUpdate(h, g_data, 4, g_data, &g_length); }},
    {"EncryptFinal", [](CK_SESSION_HANDLE h) { return C_EncryptFinal(h, g_data, &g_length); }},
    {"DecryptInit", [](CK_SESSION_HANDLE h) { return C_DecryptInit(h, &g_sha256, 1); }},
    {"Decrypt", [](CK_SESSION_HANDLE h) { return C_Decrypt(h, g_data, 4, g_data, &g_length); }},
    {"DecryptUpdate", [](CK_SESSION_HANDLE h) { return C_DecryptUpdate(h, g_data, 4, g_data, &g_length); }},
    {"DecryptFinal", [](CK_SESSION_HANDLE h) { return C_DecryptFinal(h, g_data, &g_length); }},
    {"SignInit", [](CK_SESSION_HANDLE h) { return C_SignInit(h, &g_sha256, 1); }},
    {"Sign", [](CK_SESSION_HANDLE h) { return C_Sign(h, g_data, 4, g_data, &g_length); }},
    {"SignUpdate", [](CK_SESSION_HANDLE h) { return C_SignUpdate(h, g_data, 4); }},
    {"SignFinal", [](CK_SESSION_HANDLE h) { return C_SignFinal(h, g_data, &g_length); }},
    {"VerifyInit", [](CK_SESSION_HANDLE h) { return C_VerifyInit(h, &g_sha256, 1); }},
    {"Verify", [](CK_SESSION_HANDLE h) { return C_Verify(h, g_data, 4, g_data, 4); }},
    {"VerifyUpdate", [](CK_SESSION_HANDLE h) { return C_VerifyUpdate(h, g_data, 4); }},
    {"VerifyFinal", [](CK_SESSION_HANDLE h) { return C_VerifyFinal(h, g_data, 4); }},
    {"DigestInit", [](CK_SESSION_HANDLE h) { return C_DigestInit(h, &g_sha256); }},
    {"Digest", [](CK_SESSION_HANDLE h) { return C_Digest(h, g_data, 4, g_data, &g_length); }},
    {"DigestUpdate", [](CK_SESSION_HANDLE h) { return C_DigestUpdate(h, g_data, 4); }},
    {"DigestKey", [](CK_SESSION_HANDLE h) { return C_DigestKey(h, 1); }},
    {"DigestFinal", [](CK_SESSION_HANDLE h) { return C_DigestFinal(h, g_data, &g_length); }},
};

// Runs the well-formed calls, so that the session handle is the only thing left to refuse. SHA-256
// is no encryption or signing mechanism, but the session check comes before that could matter.
class UnknownSession : public ::testing::TestWithParam<CallCase> {};

TEST_P(UnknownSession, IsRefusedWithoutTraffic) {
  LoggedIn device;
  // Keeps only the low 32 bits: 0x100000001 would become 1. The test depends on real handles
  // having bits set above them; otherwise the mask would return the valid handle and the call
  // could go through.
  EXPECT_EQ(GetParam().call(device.h() & 0xFFFFFFFF), CKR_SESSION_HANDLE_INVALID);
  EXPECT_TRUE(device.requests().empty());
}

// Both suites draw on kEveryCall, so a function added there gets the session check and the
// initialisation check together.
INSTANTIATE_TEST_SUITE_P(Crypto, UnknownSession, ::testing::ValuesIn(kEveryCall), caseName);

// Uses no LoggedIn, since that fixture would initialise the library.
class NotInitialized : public ::testing::TestWithParam<CallCase> {};

TEST_P(NotInitialized, IsRefused) {
  // The outcome does not depend on the framing, so running it under one of them is enough.
  VEXOR_SKIP_UNLESS_FRAMING(testing_support::Framing::HidReport, "no device is reached");
  testing_support::ScopedWorkDir dir;
  // The 1 is no real session. The missing initialisation must be reported ahead of the bad handle,
  // or the answer would be CKR_SESSION_HANDLE_INVALID. An earlier test that left the library
  // initialised would break this.
  EXPECT_EQ(GetParam().call(1), CKR_CRYPTOKI_NOT_INITIALIZED);
}

INSTANTIATE_TEST_SUITE_P(Crypto, NotInitialized, ::testing::ValuesIn(kEveryCall), caseName);

}  // namespace

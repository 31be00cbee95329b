// The argument checks of the key and random calls: each refusal comes before
// any device traffic.
#include <gtest/gtest.h>

#include <functional>

#include "logged_in.h"
#include "test_framing.h"

namespace {

using namespace device_testing;

// One table row: the name becomes the suffix of the generated test, so it has to be unique within
// a suite and made of letters, digits and underscores. The call receives nothing but the session
// handle, which lets one row type serve suites that differ in the handle they pass.
struct CallCase {
  const char* name;
  std::function<CK_RV(CK_SESSION_HANDLE)> call;
};

std::string caseName(const ::testing::TestParamInfo<CallCase>& info) { return info.param.name; }

// The arguments live at namespace scope because the lambdas below capture nothing. They are shared
// by all the cases, so a call that got through and wrote to one would change what later cases
// pass.
CK_BYTE g_data[32];
// Both input and output of C_WrapKey: it starts as the 32 bytes of g_data.
CK_ULONG g_length = sizeof g_data;
CK_OBJECT_HANDLE g_key, g_other;
CK_MECHANISM g_aesGen{CKM_AES_KEY_GEN, nullptr, 0};
CK_MECHANISM g_wrap{CKM_AES_KEY_WRAP, nullptr, 0};
// A parameter length of 8 with no parameter behind it: following the length would read through a
// null pointer.
CK_MECHANISM g_hanging{CKM_AES_KEY_WRAP, nullptr, 8};
// Key derivation without shared data. The public data pointer is set while its length is 0, so a
// check of the pointer alone would let it pass.
CK_ECDH1_DERIVE_PARAMS g_ecdh{CKD_NULL, 0, nullptr, 0, g_data};
// 24 bytes cover only the first three of the five fields (the whole structure takes 40 bytes with
// 8-byte longs and pointers), so the public data length and pointer lie beyond what the caller
// vouches for.
CK_MECHANISM g_ecdhShort{CKM_ECDH1_DERIVE, &g_ecdh, 24};
// The same structure at its full size, so the size check passes and the empty public data is what
// remains to be refused.
CK_MECHANISM g_ecdhEmptyPublic{CKM_ECDH1_DERIVE, &g_ecdh, sizeof g_ecdh};
CK_ULONG g_valueLen = 16;
// A single attribute asking for a 16-byte value, which is why the calls pass a count of 1 with it.
CK_ATTRIBUTE g_template[] = {{CKA_VALUE_LEN, &g_valueLen, sizeof g_valueLen}};

class BadArguments : public ::testing::TestWithParam<CallCase> {};

// Every case gets its own logged-in device. The check for no traffic relies on LoggedIn handing
// the device over with an empty request log, so that any entry would come from the call under
// test.
TEST_P(BadArguments, AreRefusedWithoutTraffic) {
  LoggedIn device;
  EXPECT_EQ(GetParam().call(device.h()), CKR_ARGUMENTS_BAD);
  EXPECT_TRUE(device.requests().empty());
}

// The handles 1 and 2 name no object created here; they only have to be nonzero. A null template
// is refused for key generation even with a count of 0, while unwrapping and deriving are tried
// with a null template and a nonzero count. An empty seed is refused although its pointer is
// valid, unlike a request for zero random bytes, which succeeds.
INSTANTIATE_TEST_SUITE_P(
    Keys, BadArguments,
    ::testing::Values(
        CallCase{"GenerateKeyNullMechanism",
                 [](CK_SESSION_HANDLE h) { return C_GenerateKey(h, nullptr, g_template, 1, &g_key); }},
        CallCase{"GenerateKeyNullTemplate",
                 [](CK_SESSION_HANDLE h) { return C_GenerateKey(h, &g_aesGen, nullptr, 0, &g_key); }},
        CallCase{"GenerateKeyNullHandle",
                 [](CK_SESSION_HANDLE h) { return C_GenerateKey(h, &g_aesGen, g_template, 1, nullptr); }},
        CallCase{"KeyPairNullMechanism",
                 [](CK_SESSION_HANDLE h) {
                   return C_GenerateKeyPair(h, nullptr, g_template, 1, g_template, 1, &g_key, &g_other);
                 }},
        CallCase{"KeyPairNullPublicTemplate",
                 [](CK_SESSION_HANDLE h) {
                   // The mechanism generates AES keys, not pairs, yet the expected answer is still
                   // the one for bad arguments: the null pointer has to be noticed before the
                   // mechanism is judged.
                   return C_GenerateKeyPair(h, &g_aesGen, nullptr, 0, g_template, 1, &g_key, &g_other);
                 }},
        CallCase{"KeyPairNullPrivateTemplate",
                 [](CK_SESSION_HANDLE h) {
                   // The public template is valid here, so a check of the first template alone
                   // would not refuse the call.
                   return C_GenerateKeyPair(h, &g_aesGen, g_template, 1, nullptr, 0, &g_key, &g_other);
                 }},
        CallCase{"KeyPairNullPublicHandle",
                 [](CK_SESSION_HANDLE h) {
                   return C_GenerateKeyPair(h, &g_aesGen, g_template, 1, g_template, 1, nullptr, &g_other);
                 }},
        CallCase{"KeyPairNullPrivateHandle",
                 [](CK_SESSION_HANDLE h) {
                   // Both output handles are needed: a pair whose private handle could not be
                   // returned would leave a key the caller cannot name.
                   return C_GenerateKeyPair(h, &g_aesGen, g_template, 1, g_template, 1, &g_key, nullptr);
                 }},
        CallCase{"WrapNullMechanism", [](CK_SESSION_HANDLE h) { return C_WrapKey(h, nullptr, 1, 2, g_data, &g_length); }},
        CallCase{"WrapNullLength", [](CK_SESSION_HANDLE h) { return C_WrapKey(h, &g_wrap, 1, 2, g_data, nullptr); }},
        CallCase{"WrapHangingParameterLength",
                 [](CK_SESSION_HANDLE h) { return C_WrapKey(h, &g_hanging, 1, 2, g_data, &g_length); }},
        CallCase{"UnwrapNullMechanism",
                 [](CK_SESSION_HANDLE h) { return C_UnwrapKey(h, nullptr, 1, g_data, 24, g_template, 1, &g_key); }},
        CallCase{"UnwrapNullWrappedKey",
                 [](CK_SESSION_HANDLE h) { return C_UnwrapKey(h, &g_wrap, 1, nullptr, 24, g_template, 1, &g_key); }},
        CallCase{"UnwrapNullTemplateWithCount",
                 [](CK_SESSION_HANDLE h) { return C_UnwrapKey(h, &g_wrap, 1, g_data, 24, nullptr, 2, &g_key); }},
        CallCase{"UnwrapNullHandle",
                 [](CK_SESSION_HANDLE h) { return C_UnwrapKey(h, &g_wrap, 1, g_data, 24, g_template, 1, nullptr); }},
        CallCase{"DeriveNullMechanism",
                 [](CK_SESSION_HANDLE h) { return C_DeriveKey(h, nullptr, 1, g_template, 1, &g_key); }},
        CallCase{"DeriveBaseKeyZero",
                 [](CK_SESSION_HANDLE h) { return C_DeriveKey(h, &g_ecdhEmptyPublic, 0, g_template, 1, &g_key); }},
        CallCase{"DeriveNullTemplateWithCount",
                 [](CK_SESSION_HANDLE h) { return C_DeriveKey(h, &g_ecdhEmptyPublic, 1, nullptr, 1, &g_key); }},
        CallCase{"DeriveNullHandle",
                 [](CK_SESSION_HANDLE h) { return C_DeriveKey(h, &g_ecdhEmptyPublic, 1, g_template, 1, nullptr); }},
        CallCase{"DeriveShortEcdhParameter",
                 [](CK_SESSION_HANDLE h) { return C_DeriveKey(h, &g_ecdhShort, 1, g_template, 1, &g_key); }},
        CallCase{"DeriveEcdhPublicDataWithoutLength",
                 [](CK_SESSION_HANDLE h) { return C_DeriveKey(h, &g_ecdhEmptyPublic, 1, g_template, 1, &g_key); }},
        CallCase{"SeedNull", [](CK_SESSION_HANDLE h) { return C_SeedRandom(h, nullptr, 4); }},
        CallCase{"SeedEmpty", [](CK_SESSION_HANDLE h) { return C_SeedRandom(h, g_data, 0); }},
        CallCase{"RandomNullBuffer", [](CK_SESSION_HANDLE h) { return C_GenerateRandom(h, nullptr, 4); }}),
    caseName);

// One call per function with no null pointers or empty lengths, so that the state of the session
// or library decides the result. DeriveKey is given the wrap mechanism, which derives nothing;
// that goes unnoticed as long as the session is checked before the mechanism.
const CallCase kEveryCall[] = {
    {"GenerateKey", [](CK_SESSION_HANDLE h) { return C_GenerateKey(h, &g_aesGen, g_template, 1, &g_key); }},
    {"GenerateKeyPair",
     [](CK_SESSION_HANDLE h) { return C_GenerateKeyPair(h, &g_aesGen, g_template, 1, g_template, 1, &g_key, &g_other); }},
    {"WrapKey", [](CK_SESSION_HANDLE h) { return C_WrapKey(h, &g_wrap, 1, 2, g_data, &g_length); }},
    {"UnwrapKey", [](CK_SESSION_HANDLE h) { return C_UnwrapKey(h, &g_wrap, 1, g_data, 24, g_template, 1, &g_key); }},
    {"DeriveKey", [](CK_SESSION_HANDLE h) { return C_DeriveKey(h, &g_wrap, 1, g_template, 1, &g_key); }},
    {"SeedRandom", [](CK_SESSION_HANDLE h) { return C_SeedRandom(h, g_data, 4); }},
    {"GenerateRandom", [](CK_SESSION_HANDLE h) { return C_GenerateRandom(h, g_data, 4); }},
};

class UnknownSession : public ::testing::TestWithParam<CallCase> {};

TEST_P(UnknownSession, IsRefusedWithoutTraffic) {
  LoggedIn device;
  // Clearing the upper half makes an unknown handle only if real handles have bits set above the
  // low 32: 0x100000005 would become 5. If handles ever fitted in 32 bits, the mask would change
  // nothing and the calls would run on the open session.
  EXPECT_EQ(GetParam().call(device.h() & 0xFFFFFFFF), CKR_SESSION_HANDLE_INVALID);
  EXPECT_TRUE(device.requests().empty());
}

INSTANTIATE_TEST_SUITE_P(Keys, UnknownSession, ::testing::ValuesIn(kEveryCall), caseName);

class NotInitialized : public ::testing::TestWithParam<CallCase> {};

TEST_P(NotInitialized, IsRefused) {
  // The refusal comes before any framing is used, so running it under one framing is enough.
  VEXOR_SKIP_UNLESS_FRAMING(testing_support::Framing::HidReport, "no device is reached");
  testing_support::ScopedWorkDir dir;
  // No LoggedIn here, because the library must not be initialised. The handle 1 is arbitrary: the
  // missing initialisation has to be reported ahead of the unknown session.
  EXPECT_EQ(GetParam().call(1), CKR_CRYPTOKI_NOT_INITIALIZED);
}

INSTANTIATE_TEST_SUITE_P(Keys, NotInitialized, ::testing::ValuesIn(kEveryCall), caseName);

}  // namespace

// The argument checks of the object calls: each refusal comes before any
// device traffic.
#include <gtest/gtest.h>

#include <functional>

#include "logged_in.h"
#include "test_framing.h"

namespace {

using namespace device_testing;

// Runs tables of named object calls against three situations: a good session with a bad argument,
// a handle that is no session, and a module that is not initialised. Each call takes its session
// handle as a parameter, so one table of well-formed calls serves the last two situations
// unchanged. The calls share global buffers for their arguments and results, and the tests look
// only at the return code and, where a device is present, at whether anything was sent.
struct CallCase {
  const char* name;
  std::function<CK_RV(CK_SESSION_HANDLE)> call;
};

// GoogleTest accepts only letters, digits and underscores here, and a name may occur only once
// within a suite, so new cases must keep to that.
std::string caseName(const ::testing::TestParamInfo<CallCase>& info) { return info.param.name; }

// Globals let the calls in the tables work without captures. No test reads what they hold,
// g_handles has the four places that the find calls announce, and the length 5 leaves out the
// label's closing zero.
CK_ULONG g_count = 0;
CK_OBJECT_HANDLE g_handles[4];
CK_BYTE g_label[] = "label";
CK_ATTRIBUTE g_template[] = {{CKA_LABEL, g_label, 5}};

class BadArguments : public ::testing::TestWithParam<CallCase> {};

TEST_P(BadArguments, AreRefusedWithoutTraffic) {
  LoggedIn device;
  // The session is good, so the argument is what gets refused. Object handle 1 in the cases
  // belongs to no object made here, which does not matter as long as the check comes before the
  // device is asked.
  EXPECT_EQ(GetParam().call(device.h()), CKR_ARGUMENTS_BAD);
  EXPECT_TRUE(device.requests().empty());
}

// The pointer and the count are tried separately, such as a null template with a count of 1 and a
// good template with a count of 0. A copy is refused for a null template even when the count is 0
// as well.
INSTANTIATE_TEST_SUITE_P(
    Objects, BadArguments,
    ::testing::Values(
        CallCase{"CreateNullTemplate", [](CK_SESSION_HANDLE h) { return C_CreateObject(h, nullptr, 1, g_handles); }},
        CallCase{"CreateEmptyTemplate", [](CK_SESSION_HANDLE h) { return C_CreateObject(h, g_template, 0, g_handles); }},
        CallCase{"CreateNullHandle", [](CK_SESSION_HANDLE h) { return C_CreateObject(h, g_template, 1, nullptr); }},
        CallCase{"CopyNullTemplate", [](CK_SESSION_HANDLE h) { return C_CopyObject(h, 1, nullptr, 0, g_handles); }},
        CallCase{"CopyNullHandle", [](CK_SESSION_HANDLE h) { return C_CopyObject(h, 1, g_template, 1, nullptr); }},
        CallCase{"SizeNullLength", [](CK_SESSION_HANDLE h) { return C_GetObjectSize(h, 1, nullptr); }},
        CallCase{"GetNullTemplate", [](CK_SESSION_HANDLE h) { return C_GetAttributeValue(h, 1, nullptr, 1); }},
        CallCase{"GetEmptyTemplate", [](CK_SESSION_HANDLE h) { return C_GetAttributeValue(h, 1, g_template, 0); }},
        CallCase{"SetNullTemplate", [](CK_SESSION_HANDLE h) { return C_SetAttributeValue(h, 1, nullptr, 1); }},
        CallCase{"SetEmptyTemplate", [](CK_SESSION_HANDLE h) { return C_SetAttributeValue(h, 1, g_template, 0); }},
        // A count without a template would start a search that matches everything.
        CallCase{"FindInitNullTemplateWithCount", [](CK_SESSION_HANDLE h) { return C_FindObjectsInit(h, nullptr, 5); }},
        CallCase{"FindNullArray", [](CK_SESSION_HANDLE h) { return C_FindObjects(h, nullptr, 4, &g_count); }},
        CallCase{"FindZeroMaximum", [](CK_SESSION_HANDLE h) { return C_FindObjects(h, g_handles, 0, &g_count); }},
        CallCase{"FindNullCount", [](CK_SESSION_HANDLE h) { return C_FindObjects(h, g_handles, 4, nullptr); }}),
    caseName);

// Well-formed calls of every object function, for the session and
// initialisation checks.
const CallCase kEveryCall[] = {
    {"CreateObject", [](CK_SESSION_HANDLE h) { return C_CreateObject(h, g_template, 1, g_handles); }},
    {"CopyObject", [](CK_SESSION_HANDLE h) { return C_CopyObject(h, 1, g_template, 1, g_handles); }},
    {"DestroyObject", [](CK_SESSION_HANDLE h) { return C_DestroyObject(h, 1); }},
    {"GetObjectSize", [](CK_SESSION_HANDLE h) { return C_GetObjectSize(h, 1, &g_count); }},
    {"GetAttributeValue", [](CK_SESSION_HANDLE h) { return C_GetAttributeValue(h, 1, g_template, 1); }},
    {"SetAttributeValue", [](CK_SESSION_HANDLE h) { return C_SetAttributeValue(h, 1, g_template, 1); }},
    {"FindObjectsInit", [](CK_SESSION_HANDLE h) { return C_FindObjectsInit(h, g_template, 1); }},
    {"FindObjects", [](CK_SESSION_HANDLE h) { return C_FindObjects(h, g_handles, 4, &g_count); }},
    {"FindObjectsFinal", [](CK_SESSION_HANDLE h) { return C_FindObjectsFinal(h); }},
};

class UnknownSession : public ::testing::TestWithParam<CallCase> {};

TEST_P(UnknownSession, IsRefusedWithoutTraffic) {
  // The mask below keeps the low 32 bits, turning a handle like 0x0000000700000001 into 1. The
  // case needs handles with something in the upper half, or the masked one would be the real
  // session.
  LoggedIn device;
  // The device's own session number under a handle the module never gave out.
  EXPECT_EQ(GetParam().call(device.h() & 0xFFFFFFFF), CKR_SESSION_HANDLE_INVALID);
  EXPECT_TRUE(device.requests().empty());
}

// The calls have to be well formed here, since a bad argument could be refused first and hide the
// answer about the session.
INSTANTIATE_TEST_SUITE_P(Objects, UnknownSession, ::testing::ValuesIn(kEveryCall), caseName);

class NotInitialized : public ::testing::TestWithParam<CallCase> {};

TEST_P(NotInitialized, IsRefused) {
  VEXOR_SKIP_UNLESS_FRAMING(testing_support::Framing::HidReport, "no device is reached");
  // There is no LoggedIn here, so nothing in this test initialises the module, and a test run
  // earlier in the same process must not leave it initialised.
  testing_support::ScopedWorkDir dir;
  // Handle 1 is no open session either, so this result also shows that initialisation is checked
  // before the handle.
  EXPECT_EQ(GetParam().call(1), CKR_CRYPTOKI_NOT_INITIALIZED);
}

INSTANTIATE_TEST_SUITE_P(Objects, NotInitialized, ::testing::ValuesIn(kEveryCall), caseName);

}  // namespace

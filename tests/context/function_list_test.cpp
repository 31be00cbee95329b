// The function list, the fixed refusals and the library information.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "p11.h"
#include "tools.h"
#include "work_dir.h"

using namespace testing_support;

namespace {

// The position of each name matters: the test compares entry i of the function list with the
// symbol exported under name i, so a name that is out of place fails even though the function
// exists.
const char* const kFunctionNames[] = {
    "C_Initialize",
    "C_Finalize",
    "C_GetInfo",
    "C_GetFunctionList",
    "C_GetSlotList",
    "C_GetSlotInfo",
    "C_GetTokenInfo",
    "C_GetMechanismList",
    "C_GetMechanismInfo",
    "C_InitToken",
    "C_InitPIN",
    "C_SetPIN",
    "C_OpenSession",
    "C_CloseSession",
    "C_CloseAllSessions",
    "C_GetSessionInfo",
    "C_GetOperationState",
    "C_SetOperationState",
    "C_Login",
    "C_Logout",
    "C_CreateObject",
    "C_CopyObject",
    "C_DestroyObject",
    "C_GetObjectSize",
    "C_GetAttributeValue",
    "C_SetAttributeValue",
    "C_FindObjectsInit",
    "C_FindObjects",
    "C_FindObjectsFinal",
    "C_EncryptInit",
    "C_Encrypt",
    "C_EncryptUpdate",
    "C_EncryptFinal",
    "C_DecryptInit",
    "C_Decrypt",
    "C_DecryptUpdate",
    "C_DecryptFinal",
    "C_DigestInit",
    "C_Digest",
    "C_DigestUpdate",
    "C_DigestKey",
    "C_DigestFinal",
    "C_SignInit",
    "C_Sign",
    "C_SignUpdate",
    "C_SignFinal",
    "C_SignRecoverInit",
    "C_SignRecover",
    "C_VerifyInit",
    "C_Verify",
    "C_VerifyUpdate",
    "C_VerifyFinal",
    "C_VerifyRecoverInit",
    "C_VerifyRecover",
    "C_DigestEncryptUpdate",
    "C_DecryptDigestUpdate",
    "C_SignEncryptUpdate",
    "C_DecryptVerifyUpdate",
    "C_GenerateKey",
    "C_GenerateKeyPair",
    "C_WrapKey",
    "C_UnwrapKey",
    "C_DeriveKey",
    "C_SeedRandom",
    "C_GenerateRandom",
    "C_GetFunctionStatus",
    "C_CancelFunction",
    "C_WaitForSlotEvent",
};

TEST(FunctionList, EntriesAreTheExportedFunctionsInOrder) {
  ScopedWorkDir dir;
  CK_FUNCTION_LIST* list = nullptr;
  ASSERT_EQ(C_GetFunctionList(&list), CKR_OK);  // before C_Initialize
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->version.major, 2);
  EXPECT_EQ(list->version.minor, 40);
  // A null argument is refused with an error, and like the call above this works before
  // C_Initialize.
  EXPECT_EQ(C_GetFunctionList(nullptr), CKR_ARGUMENTS_BAD);

  // The module this program links, by its file (it is loaded under its soname).
  void* module = dlopen(modulePath().c_str(), RTLD_NOW | RTLD_NOLOAD);
  // RTLD_NOLOAD loads nothing: it returns a handle only if that file is already in the process. A
  // null here means the path names another file than the module under test, whose symbols would
  // have other addresses.
  ASSERT_NE(module, nullptr);
  // Views the members from C_Initialize on as one array, leaving out the version in front. This
  // needs them to be adjacent function pointers of the size of void*.
  void* const* entries = reinterpret_cast<void* const*>(&list->C_Initialize);
  // Guards the table itself: without it, a name left out at the end would only shorten the loop
  // and the last entry would go unchecked.
  ASSERT_EQ(std::size(kFunctionNames), 68u);
  for (size_t i = 0; i < std::size(kFunctionNames); ++i) {
    void* exported = dlsym(module, kFunctionNames[i]);
    ASSERT_NE(exported, nullptr) << kFunctionNames[i];
    EXPECT_EQ(entries[i], exported) << "entry " << i << " " << kFunctionNames[i];
  }
  // Reaches the last function by its member name and by index 67. If the two agree, the array view
  // has not drifted from the structure through padding or an extra member.
  EXPECT_EQ(reinterpret_cast<void*>(list->C_WaitForSlotEvent), entries[67]);
  // Gives back only the reference taken by dlopen above; the program is linked with the module, so
  // it stays loaded.
  dlclose(module);
}

// One entry point that the module refuses whatever the arguments, with the answer expected on
// either side of C_Initialize.
struct Refusal {
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture anything and each carries
  // its arguments as constants.
  CK_RV (*call)();
  // Differs from afterInit only for C_WaitForSlotEvent, the one entry here that checks for
  // initialisation before it refuses.
  CK_RV beforeInit;
  CK_RV afterInit;
};

// The arguments are null pointers and a session handle that was not opened. The fixed codes still
// come back, so these refusals do not depend on looking at the arguments or the session first. An
// entry that gets a real implementation has to leave this table.
const Refusal kRefusals[] = {
    {"C_GetFunctionStatus", [] { return C_GetFunctionStatus(1); }, CKR_FUNCTION_NOT_PARALLEL,
     CKR_FUNCTION_NOT_PARALLEL},
    {"C_CancelFunction", [] { return C_CancelFunction(1); }, CKR_FUNCTION_NOT_PARALLEL, CKR_FUNCTION_NOT_PARALLEL},
    {"C_WaitForSlotEvent", [] { return C_WaitForSlotEvent(0, nullptr, nullptr); }, CKR_CRYPTOKI_NOT_INITIALIZED,
     CKR_FUNCTION_NOT_SUPPORTED},
    {"C_GetOperationState", [] { return C_GetOperationState(1, nullptr, nullptr); }, CKR_FUNCTION_NOT_SUPPORTED,
     CKR_FUNCTION_NOT_SUPPORTED},
    {"C_SetOperationState", [] { return C_SetOperationState(1, nullptr, 0, 0, 0); }, CKR_FUNCTION_NOT_SUPPORTED,
     CKR_FUNCTION_NOT_SUPPORTED},
    {"C_SignRecoverInit", [] { return C_SignRecoverInit(1, nullptr, 0); }, CKR_FUNCTION_NOT_SUPPORTED,
     CKR_FUNCTION_NOT_SUPPORTED},
    {"C_SignRecover", [] { return C_SignRecover(1, nullptr, 0, nullptr, nullptr); }, CKR_FUNCTION_NOT_SUPPORTED,
     CKR_FUNCTION_NOT_SUPPORTED},
    {"C_VerifyRecoverInit", [] { return C_VerifyRecoverInit(1, nullptr, 0); }, CKR_FUNCTION_NOT_SUPPORTED,
     CKR_FUNCTION_NOT_SUPPORTED},
    {"C_VerifyRecover", [] { return C_VerifyRecover(1, nullptr, 0, nullptr, nullptr); }, CKR_FUNCTION_NOT_SUPPORTED,
     CKR_FUNCTION_NOT_SUPPORTED},
    {"C_DigestEncryptUpdate", [] { return C_DigestEncryptUpdate(1, nullptr, 0, nullptr, nullptr); },
     CKR_FUNCTION_NOT_SUPPORTED, CKR_FUNCTION_NOT_SUPPORTED},
    {"C_DecryptDigestUpdate", [] { return C_DecryptDigestUpdate(1, nullptr, 0, nullptr, nullptr); },
     CKR_FUNCTION_NOT_SUPPORTED, CKR_FUNCTION_NOT_SUPPORTED},
    {"C_SignEncryptUpdate", [] { return C_SignEncryptUpdate(1, nullptr, 0, nullptr, nullptr); },
     CKR_FUNCTION_NOT_SUPPORTED, CKR_FUNCTION_NOT_SUPPORTED},
    {"C_DecryptVerifyUpdate", [] { return C_DecryptVerifyUpdate(1, nullptr, 0, nullptr, nullptr); },
     CKR_FUNCTION_NOT_SUPPORTED, CKR_FUNCTION_NOT_SUPPORTED},
};

TEST(FunctionList, FixedRefusalsBeforeAndAfterInitialisation) {
  ScopedWorkDir dir;
  for (const Refusal& refusal : kRefusals) EXPECT_EQ(refusal.call(), refusal.beforeInit) << refusal.name;
  // The order of the two loops is the point of the test: the first has to run while the library is
  // not initialised, and this object changes that for the second.
  Initialized init;
  for (const Refusal& refusal : kRefusals) EXPECT_EQ(refusal.call(), refusal.afterInit) << refusal.name;
}

TEST(LibraryInfo, BlankPaddedAndVersioned) {
  ScopedWorkDir dir;
  CK_INFO info;
  // The pointer is valid here, so the missing initialisation is the only ground for refusal. The
  // null pointer is tried after initialisation, for the same reason the other way round.
  EXPECT_EQ(C_GetInfo(&info), CKR_CRYPTOKI_NOT_INITIALIZED);
  Initialized init;
  EXPECT_EQ(C_GetInfo(nullptr), CKR_ARGUMENTS_BAD);
  // The text fields are 32 bytes filled up with blanks, without a terminating null. Clearing the
  // structure first makes bytes the module did not write show up as zeros, which the padded
  // comparison does not accept.
  memset(&info, 0, sizeof info);
  ASSERT_EQ(C_GetInfo(&info), CKR_OK);
  EXPECT_EQ(info.cryptokiVersion.major, 2);
  EXPECT_EQ(info.cryptokiVersion.minor, 40);
  EXPECT_EQ(field(info.manufacturerID), padded("Calderix", 32));
  EXPECT_EQ(field(info.libraryDescription), padded("Calderix PKCS11 Library", 32));
  EXPECT_EQ(info.flags, 0u);
  EXPECT_EQ(info.libraryVersion.major, 2);
  // The minor version is the number ten: the library is 2.10, not 2.1.
  EXPECT_EQ(info.libraryVersion.minor, 10);
}

TEST(LibraryInfo, EntriesAnswerNotInitialised) {
  ScopedWorkDir dir;
  CK_ULONG count = 0;
  CK_SLOT_INFO slotInfo;
  CK_TOKEN_INFO tokenInfo;
  CK_SESSION_HANDLE session;
  EXPECT_EQ(C_Finalize(nullptr), CKR_CRYPTOKI_NOT_INITIALIZED);
  // A pointer that is not null is refused as an argument although the library is not initialised
  // either, so C_Finalize looks at its argument before its state.
  EXPECT_EQ(C_Finalize(&count), CKR_ARGUMENTS_BAD);
  // From here on the arguments are usable ones, down to the serial flag that C_OpenSession
  // requires, so only the missing initialisation can explain the refusals.
  EXPECT_EQ(C_GetSlotList(CK_TRUE, nullptr, &count), CKR_CRYPTOKI_NOT_INITIALIZED);
  EXPECT_EQ(C_GetSlotInfo(0, &slotInfo), CKR_CRYPTOKI_NOT_INITIALIZED);
  EXPECT_EQ(C_GetTokenInfo(0, &tokenInfo), CKR_CRYPTOKI_NOT_INITIALIZED);
  EXPECT_EQ(C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_CRYPTOKI_NOT_INITIALIZED);
}

}  // namespace

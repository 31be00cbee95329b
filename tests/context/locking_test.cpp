// The locking arguments of C_Initialize and which mutex guards the exchanges.
#include <gtest/gtest.h>

#include <mutex>

#include "devices.h"
#include "p11.h"
#include "work_dir.h"

using namespace testing_support;

namespace {

// What the module did with the application's mutex functions. Tests reset it to {} before
// C_Initialize, since it is shared by all of them; that also puts createResult back to CKR_OK.
struct MutexCalls {
  int created = 0, destroyed = 0, locked = 0, unlocked = 0;
  CK_RV createResult = CKR_OK;
};
MutexCalls g_calls;
// The one mutex behind every handle createMutex gives out. It is not recursive, so the module must
// not lock it again on a thread that already holds it.
std::mutex g_mutex;

// Counts the call and sets the handle even when createResult makes it fail, so a test can see how
// the module treats the failure code.
CK_RV createMutex(void** mutex) {
  ++g_calls.created;
  *mutex = &g_mutex;
  return g_calls.createResult;
}
CK_RV destroyMutex(void*) {
  ++g_calls.destroyed;
  return CKR_OK;
}
CK_RV lockMutex(void* mutex) {
  ++g_calls.locked;
  static_cast<std::mutex*>(mutex)->lock();
  return CKR_OK;
}
CK_RV unlockMutex(void* mutex) {
  ++g_calls.unlocked;
  static_cast<std::mutex*>(mutex)->unlock();
  return CKR_OK;
}

// Each bool puts in the counting function or leaves a null pointer, so a case can offer any subset
// of the four.
CK_C_INITIALIZE_ARGS args(bool create, bool destroy, bool lock, bool unlock, CK_FLAGS flags = 0,
                          void* reserved = nullptr) {
  CK_C_INITIALIZE_ARGS a{};
  a.CreateMutex = create ? createMutex : nullptr;
  a.DestroyMutex = destroy ? destroyMutex : nullptr;
  a.LockMutex = lock ? lockMutex : nullptr;
  a.UnlockMutex = unlock ? unlockMutex : nullptr;
  a.flags = flags;
  a.pReserved = reserved;
  return a;
}

struct LockingCase {
  const char* name;
  CK_C_INITIALIZE_ARGS arguments;
  CK_RV expected;
  // Calls of createMutex that C_Initialize must make.
  int created;
};

// Lets gtest name the case in its messages instead of dumping the bytes of the struct.
void PrintTo(const LockingCase& c, std::ostream* os) { *os << c.name; }

class LockingArguments : public testing::TestWithParam<LockingCase> {};

TEST_P(LockingArguments, InitializeAnswers) {
  ScopedWorkDir dir;
  g_calls = {};
  // A copy, because the parameter is const and C_Initialize takes a pointer to non-const.
  CK_C_INITIALIZE_ARGS arguments = GetParam().arguments;
  EXPECT_EQ(C_Initialize(&arguments), GetParam().expected);
  EXPECT_EQ(g_calls.created, GetParam().created);
  CK_INFO info;
  // A refused C_Initialize must leave the module uninitialized, and C_GetInfo tells the two states
  // apart.
  EXPECT_EQ(C_GetInfo(&info), GetParam().expected == CKR_OK ? CKR_OK : CKR_CRYPTOKI_NOT_INITIALIZED);
  // The result is ignored: after a refused case there is nothing to finalize, and after the others
  // it readies the module for the next case.
  C_Finalize(nullptr);
}

// Only its address is used, as a pReserved that is not null.
int g_reserved;

// Without CKF_OS_LOCKING_OK, CreateMutex decides: when it is given the other three must be too,
// and when it is null they are ignored. With the flag, even an incomplete set is accepted and
// nothing is created.
INSTANTIATE_TEST_SUITE_P(
    Table, LockingArguments,
    testing::Values(
        LockingCase{"NoLocking", args(false, false, false, false), CKR_OK, 0},
        LockingCase{"ReservedSet", args(false, false, false, false, 0, &g_reserved), CKR_ARGUMENTS_BAD, 0},
        LockingCase{"OsLockingIgnoresFunctions", args(true, true, true, true, CKF_OS_LOCKING_OK), CKR_OK, 0},
        LockingCase{"OsLockingWithHalfTheFunctions", args(true, false, false, false, CKF_OS_LOCKING_OK), CKR_OK, 0},
        LockingCase{"ApplicationLocking", args(true, true, true, true), CKR_OK, 1},
        LockingCase{"UnlockMissing", args(true, true, true, false), CKR_ARGUMENTS_BAD, 0},
        LockingCase{"LockMissing", args(true, true, false, true), CKR_ARGUMENTS_BAD, 0},
        LockingCase{"DestroyMissing", args(true, false, true, true), CKR_ARGUMENTS_BAD, 0},
        LockingCase{"OnlyLockFunctionsWithoutCreate", args(false, true, true, true), CKR_OK, 0}),
    [](const testing::TestParamInfo<LockingCase>& info) { return info.param.name; });

// The module answers with its own CKR_CANT_LOCK, not the CKR_HOST_MEMORY that the application's
// function returned.
TEST(Locking, FailingCreateMutexCannotLock) {
  ScopedWorkDir dir;
  g_calls = {};
  g_calls.createResult = CKR_HOST_MEMORY;
  CK_C_INITIALIZE_ARGS arguments = args(true, true, true, true);
  EXPECT_EQ(C_Initialize(&arguments), CKR_CANT_LOCK);
  CK_INFO info;
  EXPECT_EQ(C_GetInfo(&info), CKR_CRYPTOKI_NOT_INITIALIZED);
}

// With two devices, C_Initialize locks 1 + 2 * 2 = 5 times, and the token request makes it 6.
// These are exact counts: a change that adds or merges exchanges has to change them too.
TEST(Locking, ApplicationMutexGuardsEveryExchange) {
  devsim::Simulator sim(devices({device("000000000001"), device("000000000002")}));
  ScopedWorkDir dir;
  g_calls = {};
  CK_C_INITIALIZE_ARGS arguments = args(true, true, true, true);
  ASSERT_EQ(C_Initialize(&arguments), CKR_OK);
  // The listing, and per device its clock exchange and a look at the
  // device's record of the sessions that ended programs left.
  EXPECT_EQ(g_calls.locked, 5);
  CK_TOKEN_INFO info;
  ASSERT_EQ(C_GetTokenInfo(0, &info), CKR_OK);
  // Its exchange only: its slot check finds the device open (the clock
  // exchange opened it) and answers without a lock.
  EXPECT_EQ(g_calls.locked, 6);
  // Each lock was released; one left held would block the next exchange for good.
  EXPECT_EQ(g_calls.unlocked, g_calls.locked);
  ASSERT_EQ(C_Finalize(nullptr), CKR_OK);
  EXPECT_EQ(g_calls.destroyed, 1);
  // Compared with each other and not with a number, so C_Finalize may lock as often as it needs.
  EXPECT_EQ(g_calls.unlocked, g_calls.locked);
}

TEST(Locking, OsLockingNeverCallsTheApplication) {
  devsim::Simulator sim(devices({device("000000000001")}));
  ScopedWorkDir dir;
  g_calls = {};
  CK_C_INITIALIZE_ARGS arguments = args(true, true, true, true, CKF_OS_LOCKING_OK);
  ASSERT_EQ(C_Initialize(&arguments), CKR_OK);
  CK_TOKEN_INFO info;
  ASSERT_EQ(C_GetTokenInfo(0, &info), CKR_OK);
  ASSERT_EQ(C_Finalize(nullptr), CKR_OK);
  // One sum is enough, as the counters only go up and cannot cancel out.
  EXPECT_EQ(g_calls.created + g_calls.locked + g_calls.unlocked + g_calls.destroyed, 0);
}

}  // namespace

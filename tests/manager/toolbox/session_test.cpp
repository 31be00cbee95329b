// Sessions and the C_Initialize ... C_Finalize bracket of the toolbox.
#include <gtest/gtest.h>

#include <stdexcept>

#include "cryptoutils/cryptoutils.h"
#include "cryptoutils/slot_token.h"
#include "token_rig.h"
#include "toolbox_log.h"
#include "vexor/module_loader.h"

namespace {

using toolbox_testing::CTokenRig;
using toolbox_testing::CToolboxLog;

const CK_FLAGS kReadOnly = CKF_SERIAL_SESSION;

// Whether the module still knows the session; asks inside a bracket of its own.
bool sessionExists(CK_SESSION_HANDLE handle) {
  CK_SESSION_INFO info;
  return g_ptr->C_GetSessionInfo(handle, &info) == CKR_OK;
}

TEST(Sessions, WrongPinGivesTheModulesAnswerAndTheBracketClosesTheSession) {
  CTokenRig rig;
  CToolboxLog log;
  CCryptoUtils toolbox(&log, rig.serial());
  CModuleBracket module;
  ASSERT_EQ(module.rvInitialize(), CKR_OK);
  CK_SESSION_HANDLE handle = 0;
  {
    ManagedSession session;
    std::string err;
    EXPECT_EQ(toolbox.rvGetLoggedInSession(session, err, rig.slot(), "000000", CKU_USER, kReadOnly), CKR_PIN_INCORRECT);
    EXPECT_EQ(err, "Vexor Login failed.");
    EXPECT_FALSE(session.closed);  // left for the bracket to close
    handle = session.handle;
    EXPECT_TRUE(sessionExists(handle));
  }
  EXPECT_FALSE(sessionExists(handle));
  ASSERT_EQ(log.records().size(), 1u);
  EXPECT_EQ(log.records()[0], std::make_pair(40, std::string("Login failed: 0xa0")));
}

TEST(Sessions, ALoginAlreadyMadeCountsAsSuccess) {
  CTokenRig rig;
  CCryptoUtils toolbox(nullptr, rig.serial());
  CModuleBracket module;
  ASSERT_EQ(module.rvInitialize(), CKR_OK);
  ManagedSession first, second;
  std::string err;
  ASSERT_EQ(toolbox.rvGetLoggedInSession(first, err, rig.slot(), rig.userPin(), CKU_USER, kReadOnly), CKR_OK);
  // The login state belongs to the token, so the second login is answered 0x100.
  EXPECT_EQ(toolbox.rvGetLoggedInSession(second, err, rig.slot(), rig.userPin(), CKU_USER, kReadOnly), CKR_OK);
  EXPECT_FALSE(second.closed);
  EXPECT_TRUE(sessionExists(second.handle));
}

TEST(Sessions, OpeningAgainClosesTheHoldersSessionFirst) {
  CTokenRig rig;
  CToolboxLog log;
  CCryptoUtils toolbox(&log, rig.serial());
  CModuleBracket module;
  ASSERT_EQ(module.rvInitialize(), CKR_OK);
  ManagedSession session;
  std::string err;
  ASSERT_EQ(toolbox.rvGetLoggedInSession(session, err, rig.slot(), rig.userPin(), CKU_USER, kReadOnly), CKR_OK);
  CK_SESSION_HANDLE first = session.handle;
  ASSERT_EQ(toolbox.rvGetLoggedInSession(session, err, rig.slot(), rig.userPin(), CKU_USER, kReadOnly), CKR_OK);
  EXPECT_FALSE(sessionExists(first));
  EXPECT_TRUE(sessionExists(session.handle));

  // A failed open leaves the holder closed: nothing is left for the bracket.
  // A slot that is no slot holds no longer the token chosen.
  CK_SESSION_HANDLE second = session.handle;
  EXPECT_EQ(toolbox.rvGetLoggedInSession(session, err, 4242, rig.userPin(), CKU_USER, kReadOnly), CKR_TOKEN_CHANGED);
  EXPECT_EQ(err, kTokenChangedText);
  EXPECT_TRUE(session.closed);
  EXPECT_FALSE(sessionExists(second));
  ASSERT_FALSE(log.records().empty());
  EXPECT_EQ(log.records().back(), std::make_pair(40, "Slot 4242 no longer holds the token " + rig.serial()));
}

// A toolbox works only on the token it was made for: another serial number,
// or none (an empty one is checked like any other), finds a changed device
// and sends the slot nothing but the question which token it holds.
TEST(Sessions, OnlyTheTokenTheToolboxWasMadeForIsUsed) {
  CTokenRig rig;
  for (const std::string& serial : {std::string("70C0B0A99999"), std::string()}) {
    SCOPED_TRACE("serial '" + serial + "'");
    CToolboxLog log;
    CCryptoUtils toolbox(&log, serial);
    CModuleBracket module;
    ASSERT_EQ(module.rvInitialize(), CKR_OK);
    ManagedSession session;
    std::string err;
    EXPECT_EQ(toolbox.rvGetLoggedInSession(session, err, rig.slot(), rig.userPin(), CKU_USER, kReadOnly),
              CKR_TOKEN_CHANGED);
    EXPECT_EQ(err, kTokenChangedText);
    EXPECT_TRUE(session.closed);
  }
  CCryptoUtils chosen(nullptr, rig.serial());
  CModuleBracket module;
  ASSERT_EQ(module.rvInitialize(), CKR_OK);
  ManagedSession session;
  std::string err;
  EXPECT_EQ(chosen.rvGetLoggedInSession(session, err, rig.slot(), rig.userPin(), CKU_USER, kReadOnly), CKR_OK) << err;
}

TEST(Sessions, TheBracketFinalisesOnEveryPathExceptionsToo) {
  CTokenRig rig;
  CCryptoUtils toolbox(nullptr, rig.serial());
  CK_SESSION_HANDLE handle = 0;
  try {
    CModuleBracket module;
    ASSERT_EQ(module.rvInitialize(), CKR_OK);
    ManagedSession session;
    std::string err;
    ASSERT_EQ(toolbox.rvGetLoggedInSession(session, err, rig.slot(), rig.userPin(), CKU_USER, kReadOnly), CKR_OK);
    handle = session.handle;
    throw std::runtime_error("the command fails half way");
  } catch (const std::runtime_error&) {
  }
  // Finalised: a new C_Initialize is the first one again, and the session is gone.
  ASSERT_EQ(g_ptr->C_Initialize(nullptr), CKR_OK);
  EXPECT_FALSE(sessionExists(handle));
  g_ptr->C_Finalize(nullptr);

  // Operations that bracket themselves leave the module finalised, failing or not.
  std::string err;
  CK_OBJECT_HANDLE key = 0;
  EXPECT_EQ(toolbox.rvGenerateKey(err, rig.slot(), &key, "000000", "aes", "01", 128, true, false), CKR_PIN_INCORRECT);
  EXPECT_EQ(err, "Vexor Login failed.");
  ASSERT_EQ(g_ptr->C_Initialize(nullptr), CKR_OK);
  g_ptr->C_Finalize(nullptr);
  EXPECT_EQ(toolbox.rvGenerateKey(err, rig.slot(), &key, rig.userPin(), "aes", "01", 128, true, false), CKR_OK);
  EXPECT_EQ(g_ptr->C_Initialize(nullptr), CKR_OK);
  g_ptr->C_Finalize(nullptr);
}

TEST(Sessions, ABracketNeverFinalisesAModuleItDidNotInitialise) {
  CTokenRig rig;
  ASSERT_EQ(g_ptr->C_Initialize(nullptr), CKR_OK);
  {
    CModuleBracket module;
    EXPECT_EQ(module.rvInitialize(), CKR_CRYPTOKI_ALREADY_INITIALIZED);
    EXPECT_FALSE(module.bInitialized());
  }
  CK_INFO info;
  EXPECT_EQ(g_ptr->C_GetInfo(&info), CKR_OK);  // still initialised
  g_ptr->C_Finalize(nullptr);
}

}  // namespace

// A toolbox that cannot seed the manager's random generator: the commands
// that make the process's first toolbox show the failure in an error box and
// go on working once the system's entropy is back.
//
// The system's entropy is taken away by the getrandom stand-in.
#include <gtest/gtest.h>

#include "entropy_switch.h"
#include "fido2settings.h"
#include "fido_key.h"
#include "fidosim.h"
#include "gui_testing.h"
#include "mainwindow.h"
#include "verifyfiledlg.h"

namespace {

using namespace gui_testing;

const long kErrorStyle = wxOK | wxCENTRE | wxICON_EXCLAMATION;

class RandomFailure : public CManagerTest {
 protected:
  void SetUp() override {
    CManagerTest::SetUp();
    ASSERT_EQ(fidosim_control("clear"), 0);
    ASSERT_EQ(fidosim_control("keys=1"), 0);
    StartSimulator({});
    ASSERT_TRUE(StartApp());
  }
  void TearDown() override {
    testing_support::vRefuseGetrandom(false);
    CManagerTest::TearDown();
  }
};

TEST_F(RandomFailure, Fido2CommandShowsItThenWorks) {
  Dialogs()
      .Run<CFIDO2SettingsDlg>([](CFIDO2SettingsDlg& dialog) {
        testing_support::vRefuseGetrandom(true);
        Click(&dialog, 10015);
        testing_support::vRefuseGetrandom(false);
        Click(&dialog, 10015);
        Click(&dialog, wxID_OK);
      })
      .Password("Please enter the Authenticator PIN", "Authenticator PIN required", "1234")
      .Message("Failed to initialize rnd.", "Error", kErrorStyle)
      .Password("Please enter the Authenticator PIN", "Authenticator PIN required", "1234")
      .Message("PIN set successful", "", wxOK | wxCENTRE | wxICON_INFORMATION);
  SendMenu(&Window(), ID_FIDO_MI);
  EXPECT_EQ(fidosim_counters().opens, 1u);  // not contacted by the failed try
  EXPECT_EQ(fidosim_testing::provePin("1234"), FIDO_OK);
}

TEST_F(RandomFailure, VerifyCommandShowsIt) {
  Dialogs()
      .Run<CVerifyfileDlg>([](CVerifyfileDlg& dialog) {
        dialog.m_signaturePicker->SetPath("/nonexistent/signature.p7m");
        dialog.DoUpdateGUIOnSourceFileChanged();
        testing_support::vRefuseGetrandom(true);
        Click(dialog.m_verifyButton);
        testing_support::vRefuseGetrandom(false);
        Click(&dialog, wxID_CLOSE);
      })
      .Message("Failed to initialize rnd.", "Error", kErrorStyle);
  SendMenu(&Window(), ID_VERIFY_FILE_MI);
}

}  // namespace

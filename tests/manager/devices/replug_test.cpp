// A device plugged in since the last refresh takes the chosen device's slot
// number (slots are numbered by serial number at every C_Initialize): every
// command on the chosen device must notice, say so, and send the other
// device nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <wx/msgdlg.h>

#include <set>

#include "c2fapindlg.h"
#include "chosen_device.h"
#include "hsmsettingsdlg.h"
#include "mainwindow.h"
#include "objectbrowserdlg.h"

using devices_testing::CDevicesTest;
using devices_testing::kDeviceChanged;
using devices_testing::kErrorStyle;
using gui_testing::CDialogScript;
using gui_testing::Click;
using gui_testing::PumpUntil;
using gui_testing::SendMenu;
using testing::Each;
using testing::IsEmpty;
using testing::Not;

namespace {

// Listed at the refresh, and chosen.
const char* const kChosen = "DE5100000002";
// Plugged in afterwards: its lower serial number gives it the chosen one's slot.
const char* const kNewcomer = "DE5100000001";

// What every device gets from a C_Initialize ... C_Finalize (its clock set,
// its sessions closed), and the request that asks a slot which device it
// holds.
const std::set<uint32_t> kIdentityOnly = {devices_testing::kSetDateTime, devices_testing::kCloseAllSessions,
                                          devices_testing::kGetTokenInfo};

struct TReplugCase {
  std::string name;
  // The dialogs the command shows, the device-changed box among them.
  std::function<void(CDevicesTest&, CDialogScript&)> dialogs;
  std::function<void(CMainWindow&)> run;
  // The user password is cached for the chosen device before the replug.
  bool cached = true;
};

void Refused(CDialogScript& script) { script.Message(kDeviceChanged, "Error", kErrorStyle); }

std::function<void(CMainWindow&)> Menu(int id) {
  return [id](CMainWindow& window) { SendMenu(&window, id); };
}

class Replug : public CDevicesTest, public testing::WithParamInterface<TReplugCase> {
 protected:
  void SetUp() override {
    CDevicesTest::SetUp();
    StartSimulator({Device(kChosen)});
    ASSERT_TRUE(StartApp());
    ASSERT_EQ(Window().m_deviceChoice->GetStringSelection(), kChosen);
  }
};

TEST_P(Replug, NothingReachesTheDeviceInTheChosenOnesSlot) {
  const TReplugCase& c = GetParam();
  MakeCertificateAndKey();
  gui_testing::WriteFile(Work("backup.qbk"), "a backup of the chosen device");
  if (c.cached) CachePassword(kChosen, Simulator().userPin());
  Simulator().plug(Device(kNewcomer));
  Simulator().clearLogs(kNewcomer);
  Simulator().clearLogs(kChosen);

  c.dialogs(*this, Dialogs());
  c.run(Window());
  Settle();

  // The device in the slot was asked which device it is, and nothing else
  // reached either.
  EXPECT_THAT(Codes(kNewcomer), Each(testing::AnyOfArray(kIdentityOnly)));
  EXPECT_THAT(Codes(kNewcomer), testing::Contains(devices_testing::kGetTokenInfo));
  EXPECT_THAT(Codes(kChosen), Each(testing::AnyOfArray(kIdentityOnly)));
}

INSTANTIATE_TEST_SUITE_P(
    Commands, Replug,
    testing::Values(
        TReplugCase{"Restore",
                    [](CDevicesTest& test, CDialogScript& script) {
                      script.File(test.Work("backup.qbk"))
                          .Message(
                              "Any data currently on the device but not present in the selected backup file "
                              "will be lost. Continue?",
                              "Confirm restore", devices_testing::kQuestionStyle, wxID_YES);
                      Refused(script);
                    },
                    Menu(ID_RESTORE_MI)},
        TReplugCase{"Backup", [](CDevicesTest&, CDialogScript& script) { Refused(script); }, Menu(ID_BACKUP_MI)},
        TReplugCase{"DeviceLog",
                    [](CDevicesTest&, CDialogScript& script) {
                      script.Password("Please enter the admin (SO) password to read the device logs", "Enter Password",
                                      "12345678");
                      Refused(script);
                    },
                    Menu(ID_LOGS_MI)},
        TReplugCase{"Settings",
                    [](CDevicesTest&, CDialogScript& script) {
                      // It says so while it opens, and closes itself.
                      script.Run<CVEXORSettings>(
                          [](CVEXORSettings& dialog) { PumpUntil([&] { return !dialog.IsModal(); }, 10000); });
                      Refused(script);
                    },
                    [](CMainWindow& window) { Click(window.m_settingsButton); }},
        TReplugCase{"EcKeyPair",
                    [](CDevicesTest&, CDialogScript& script) {
                      devices_testing::EcKeyDialog(script, "ec");
                      Refused(script);
                    },
                    Menu(ID_GENERATE_EC_MI)},
        TReplugCase{"EcKeyPairWithThePasswordAsked",
                    [](CDevicesTest& test, CDialogScript& script) {
                      devices_testing::EcKeyDialog(script, "ec");
                      // Proven on the chosen device or on none.
                      script.Password(devices_testing::kUserPasswordPrompt, devices_testing::kUserPasswordCaption,
                                      test.Simulator().userPin());
                      Refused(script);
                    },
                    Menu(ID_GENERATE_EC_MI), false},
        TReplugCase{"AesKey",
                    [](CDevicesTest&, CDialogScript& script) {
                      devices_testing::AesKeyDialog(script, "aes");
                      Refused(script);
                    },
                    Menu(ID_GENERATE_SYM_MI)},
        TReplugCase{"RsaKeyPair",
                    [](CDevicesTest&, CDialogScript& script) {
                      devices_testing::RsaKeyDialog(script, "rsa");
                      Refused(script);
                    },
                    Menu(ID_GENERATE_KEYPAIR_MI)},
        TReplugCase{"CertificateRequest",
                    [](CDevicesTest&, CDialogScript& script) {
                      devices_testing::CsrDialogs(script, "k1");
                      Refused(script);
                    },
                    Menu(ID_GENERATE_CSR_MI)},
        TReplugCase{"CertificateImport",
                    [](CDevicesTest& test, CDialogScript& script) {
                      devices_testing::CertificateImportDialogs(script, test.Work("cert.pem"));
                      Refused(script);
                    },
                    Menu(ID_IMPORT_CERT_MI)},
        TReplugCase{"KeyImport",
                    [](CDevicesTest& test, CDialogScript& script) {
                      devices_testing::KeyImportDialogs(script, test.Work("key.pem"));
                      Refused(script);
                    },
                    Menu(ID_IMPORT_PRIVATE_KEY)},
        TReplugCase{"TwoFactorEnrolment",
                    [](CDevicesTest&, CDialogScript& script) {
                      devices_testing::EnrolDialog(script, "mail");
                      Refused(script);
                    },
                    Menu(ID_ENROLL2FA_MI)},
        TReplugCase{"Browser",
                    [](CDevicesTest&, CDialogScript& script) {
                      script.Run<CObjectBrowserDlg>([](CObjectBrowserDlg& dialog) { dialog.EndModal(wxID_OK); });
                      Refused(script);
                    },
                    Menu(ID_BROWSE_MI)},
        TReplugCase{"TwoFactorCodes",
                    [](CDevicesTest&, CDialogScript& script) {
                      // Said while the dialog is made; it closes as it is shown.
                      Refused(script);
                      script.Run<C2FAPINDlg>([](C2FAPINDlg&) {});
                    },
                    [](CMainWindow& window) { Click(window.m_2faButton); }},
        TReplugCase{"Signing", [](CDevicesTest&, CDialogScript& script) { Refused(script); }, Menu(ID_SIGN_FILE_MI)}),
    [](const testing::TestParamInfo<TReplugCase>& info) { return info.param.name; });

// Initialised, and gone before the refresh that follows: the command ends,
// and the emptied list is never read at a selection it does not have.
TEST_F(Replug, AListEmptiedByTheInitialisationEndsTheCommand) {
  const char* const kBlank = "DE5100000003";
  Simulator().unplug(kChosen);
  devsim::DeviceSpec blank = Device(kBlank);
  blank.initialised = false;
  Simulator().plug(blank);
  Click(Window().m_refreshButton);
  ASSERT_FALSE(Window().m_tokens.at(0).flags & CKF_TOKEN_INITIALIZED);
  devices_testing::InitialisationDialogs(Dialogs(), "12345678", "123456");
  Dialogs().Run<wxMessageDialog>([&](wxMessageDialog& box) {
    EXPECT_EQ(box.GetMessage(), "Device Initialized.");
    Simulator().unplug(kBlank);
    gtk_dialog_response(GTK_DIALOG(box.GetHandle()), GTK_RESPONSE_OK);
    PumpUntil([&] { return !box.IsModal(); }, 10000);
  });
  SendMenu(&Window(), ID_GENERATE_EC_MI);
  Settle();
  EXPECT_TRUE(Window().m_tokens.empty());
  EXPECT_TRUE(Window().m_slots.empty());
}

}  // namespace

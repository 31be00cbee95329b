// A device plugged in since the last refresh takes the chosen device's slot
// number (slots are numbered by serial number at every C_Initialize): every
// command on the chosen device must notice, say so, and send the other
// device nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <wx/msgdlg.h>

#include <cstdio>
#include <set>
#include <tuple>

#include "c2fapindlg.h"
#include "chosen_device.h"
#include "hsmsettingsdlg.h"
#include "mainwindow.h"
#include "objectbrowserdlg.h"
#include "proto_message.h"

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

// What every device gets from a C_Initialize ... C_Finalize without a
// session (its clock set), and the request that asks a slot which device it
// holds.
const std::set<uint32_t> kIdentityOnly = {devices_testing::kSetDateTime, devices_testing::kGetTokenInfo};

// How a command's check of the chosen device ends: the device changed
// (another one in its slot), or the check failed on the chosen device itself.
struct TOutcome {
  bool changed = true;
  CK_RV rv = CKR_OK;  // the module's failure, when not changed
  // The box the command shows: the device-changed box, or its own failure.
  std::function<void(CDialogScript&)> told;
};

struct TReplugCase {
  std::string name;
  // The dialogs the command shows, the outcome's box among them.
  std::function<void(CDevicesTest&, CDialogScript&, const TOutcome&)> dialogs;
  std::function<void(CMainWindow&)> run;
  // The command's own failure box for a module's code (none: it shows none).
  std::function<void(CDialogScript&, CK_RV)> failure;
  // The user password is cached for the chosen device before the replug.
  bool cached = true;
};

void PrintTo(const TReplugCase& c, std::ostream* out) { *out << c.name; }

void Refused(CDialogScript& script) { script.Message(kDeviceChanged, "Error", kErrorStyle); }

std::string Hex(CK_RV rv) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%lx", static_cast<unsigned long>(rv));
  return text;
}

// The toolbox's text for a token it could not read.
std::string Unread(CK_RV rv) { return "Failed to read the token information, error code: " + Hex(rv) + "."; }

// An error box with that text.
std::function<void(CDialogScript&, CK_RV)> Error(std::function<std::string(CK_RV)> text) {
  return
      [text](CDialogScript& script, CK_RV rv) { script.Message(wxString::FromUTF8(text(rv)), "Error", kErrorStyle); };
}

std::function<void(CMainWindow&)> Menu(int id) {
  return [id](CMainWindow& window) { SendMenu(&window, id); };
}

// The chosen device alone, listed and chosen.
class CChosenDeviceTest : public CDevicesTest {
 protected:
  void SetUp() override {
    CDevicesTest::SetUp();
    StartSimulator({Device(kChosen)});
    ASSERT_TRUE(StartApp());
    ASSERT_EQ(Window().m_deviceChoice->GetStringSelection(), kChosen);
  }
  void Prepare(const TReplugCase& c) {
    MakeCertificateAndKey();
    gui_testing::WriteFile(Work("backup.qbk"), "a backup of the chosen device");
    if (c.cached) CachePassword(kChosen, Simulator().userPin());
  }
};

class Replug : public CChosenDeviceTest, public testing::WithParamInterface<TReplugCase> {};

TEST_P(Replug, NothingReachesTheDeviceInTheChosenOnesSlot) {
  const TReplugCase& c = GetParam();
  Prepare(c);
  Simulator().plug(Device(kNewcomer));
  Simulator().clearLogs(kNewcomer);
  Simulator().clearLogs(kChosen);

  c.dialogs(*this, Dialogs(), TOutcome{true, CKR_OK, Refused});
  c.run(Window());
  Settle();

  // The device in the slot was asked which device it is, and nothing else
  // reached either.
  EXPECT_THAT(Codes(kNewcomer), Each(testing::AnyOfArray(kIdentityOnly)));
  EXPECT_THAT(Codes(kNewcomer), testing::Contains(devices_testing::kGetTokenInfo));
  EXPECT_THAT(Codes(kChosen), Each(testing::AnyOfArray(kIdentityOnly)));
}

// The chosen device is in its slot, but the check's request fails: a device
// that does not answer (the module gives up after its time-out) or answers
// with an error. That is the command's own failure, with the module's code,
// never a changed device.
enum class ECheckFault { NoAnswer, ErrorAnswer };

class FailedCheck : public CChosenDeviceTest,
                    public testing::WithParamInterface<std::tuple<TReplugCase, ECheckFault>> {};

TEST_P(FailedCheck, IsTheCommandsOwnFailure) {
  const auto& [c, fault] = GetParam();
  Prepare(c);
  CK_RV rv = CKR_FUNCTION_FAILED;  // the module's answer to an exchange that failed
  if (fault == ECheckFault::NoAnswer) {
    Simulator().injectFaultInto(kChosen, devices_testing::kGetTokenInfo, devsim::Fault::NoAnswer);
  } else {
    rv = CKR_DEVICE_ERROR;
    Simulator().answerNextOf(kChosen, devices_testing::kGetTokenInfo,
                             {devsim::ProtoWriter().varint(1, CKR_DEVICE_ERROR).data()});
  }
  Simulator().clearLogs(kChosen);

  c.dialogs(*this, Dialogs(), TOutcome{false, rv, [&](CDialogScript& script) {
                                         if (c.failure) c.failure(script, rv);
                                       }});
  c.run(Window());
  Settle();
  // The check was made; nothing followed it on the device.
  EXPECT_THAT(Codes(kChosen), testing::Contains(devices_testing::kGetTokenInfo));
  EXPECT_THAT(Codes(kChosen), Each(testing::AnyOfArray(kIdentityOnly)));
}

const TReplugCase kCommands[] = {
    {"Restore",
     [](CDevicesTest& test, CDialogScript& script, const TOutcome& outcome) {
       script.File(test.Work("backup.qbk"))
           .Message(
               "Any data currently on the device but not present in the selected backup file "
               "will be lost. Continue?",
               "Confirm restore", devices_testing::kQuestionStyle, wxID_YES);
       outcome.told(script);
     },
     Menu(ID_RESTORE_MI), Error([](CK_RV rv) { return "Restore failed, error code: " + Hex(rv); })},
    {"Backup", [](CDevicesTest&, CDialogScript& script, const TOutcome& outcome) { outcome.told(script); },
     Menu(ID_BACKUP_MI), Error([](CK_RV rv) { return "Backup failed, error code: " + Hex(rv); })},
    {"DeviceLog",
     [](CDevicesTest&, CDialogScript& script, const TOutcome& outcome) {
       script.Password("Please enter the admin (SO) password to read the device logs", "Enter Password", "12345678");
       outcome.told(script);
     },
     Menu(ID_LOGS_MI), Error([](CK_RV rv) { return "Failed to open device session, error code: " + Hex(rv); })},
    {"Settings",
     [](CDevicesTest& test, CDialogScript& script, const TOutcome& outcome) {
       if (outcome.changed) {
         // It says so while it opens, and closes itself.
         script.Run<CVEXORSettings>(
             [](CVEXORSettings& dialog) { PumpUntil([&] { return !dialog.IsModal(); }, 10000); });
         outcome.told(script);
         return;
       }
       // It opens, the device's policy unknown, and says why in the log only.
       const CK_RV rv = outcome.rv;
       script.Run<CVEXORSettings>([&test, rv](CVEXORSettings& dialog) {
         EXPECT_FALSE(dialog.m_bConfigRead);
         EXPECT_THAT(test.LogText(),
                     testing::HasSubstr("(W): Failed to read the device settings, code " + Hex(rv) + "\n"));
         Click(&dialog, wxID_CANCEL);
       });
     },
     [](CMainWindow& window) { Click(window.m_settingsButton); }, nullptr},
    {"EcKeyPair",
     [](CDevicesTest&, CDialogScript& script, const TOutcome& outcome) {
       devices_testing::EcKeyDialog(script, "ec");
       outcome.told(script);
     },
     Menu(ID_GENERATE_EC_MI), Error([](CK_RV rv) { return "Failed to generate EC Key Pair: " + Unread(rv); })},
    {"EcKeyPairWithThePasswordAsked",
     [](CDevicesTest& test, CDialogScript& script, const TOutcome& outcome) {
       devices_testing::EcKeyDialog(script, "ec");
       // Proven on the chosen device or on none.
       script.Password(devices_testing::kUserPasswordPrompt, devices_testing::kUserPasswordCaption,
                       test.Simulator().userPin());
       outcome.told(script);
     },
     Menu(ID_GENERATE_EC_MI), Error(Unread), false},
    {"AesKey",
     [](CDevicesTest&, CDialogScript& script, const TOutcome& outcome) {
       devices_testing::AesKeyDialog(script, "aes");
       outcome.told(script);
     },
     Menu(ID_GENERATE_SYM_MI), Error([](CK_RV rv) { return "Failed to generate Key: " + Unread(rv); })},
    {"RsaKeyPair",
     [](CDevicesTest&, CDialogScript& script, const TOutcome& outcome) {
       devices_testing::RsaKeyDialog(script, "rsa");
       outcome.told(script);
     },
     Menu(ID_GENERATE_KEYPAIR_MI),
     // The worker's failure comes in an information box.
     [](CDialogScript& script, CK_RV rv) {
       script.Message(wxString::FromUTF8(Unread(rv)), "", devices_testing::kInfoStyle);
     }},
    {"CertificateRequest",
     [](CDevicesTest&, CDialogScript& script, const TOutcome& outcome) {
       devices_testing::CsrDialogs(script, "k1");
       outcome.told(script);
     },
     Menu(ID_GENERATE_CSR_MI),
     Error([](CK_RV rv) { return "Failed to generate certificate signing request: " + Unread(rv); })},
    {"CertificateImport",
     [](CDevicesTest& test, CDialogScript& script, const TOutcome& outcome) {
       devices_testing::CertificateImportDialogs(script, test.Work("cert.pem"));
       outcome.told(script);
     },
     Menu(ID_IMPORT_CERT_MI),
     Error([](CK_RV rv) { return "Import failed: " + Unread(rv) + " (error code: " + Hex(rv) + ")"; })},
    {"KeyImport",
     [](CDevicesTest& test, CDialogScript& script, const TOutcome& outcome) {
       devices_testing::KeyImportDialogs(script, test.Work("key.pem"));
       outcome.told(script);
     },
     Menu(ID_IMPORT_PRIVATE_KEY),
     Error([](CK_RV rv) { return "Import failed: " + Unread(rv) + " (error code: " + Hex(rv) + ")"; })},
    {"TwoFactorEnrolment",
     [](CDevicesTest&, CDialogScript& script, const TOutcome& outcome) {
       devices_testing::EnrolDialog(script, "mail");
       outcome.told(script);
     },
     Menu(ID_ENROLL2FA_MI), Error([](CK_RV rv) { return "Failed to import key, error code: " + Hex(rv); })},
    {"Browser",
     [](CDevicesTest&, CDialogScript& script, const TOutcome& outcome) {
       script.Run<CObjectBrowserDlg>([](CObjectBrowserDlg& dialog) { dialog.EndModal(wxID_OK); });
       outcome.told(script);
     },
     Menu(ID_BROWSE_MI), Error([](CK_RV rv) { return "Failed to read HSM objects: " + Unread(rv); })},
    {"TwoFactorCodes",
     [](CDevicesTest&, CDialogScript& script, const TOutcome& outcome) {
       // Said while the dialog is made; it closes as it is shown.
       outcome.told(script);
       script.Run<C2FAPINDlg>([](C2FAPINDlg&) {});
     },
     [](CMainWindow& window) { Click(window.m_2faButton); },
     Error([](CK_RV rv) { return "An error occurred while setting up 2FA, error code: " + Hex(rv); })},
    {"Signing", [](CDevicesTest&, CDialogScript& script, const TOutcome& outcome) { outcome.told(script); },
     Menu(ID_SIGN_FILE_MI),
     Error([](CK_RV rv) { return "Failed to enumerate device certificates: \n" + Unread(rv) + "\n"; })},
};

INSTANTIATE_TEST_SUITE_P(Commands, Replug, testing::ValuesIn(kCommands),
                         [](const testing::TestParamInfo<TReplugCase>& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(Commands, FailedCheck,
                         testing::Combine(testing::ValuesIn(kCommands),
                                          testing::Values(ECheckFault::NoAnswer, ECheckFault::ErrorAnswer)),
                         [](const testing::TestParamInfo<std::tuple<TReplugCase, ECheckFault>>& info) {
                           return std::get<0>(info.param).name +
                                  (std::get<1>(info.param) == ECheckFault::NoAnswer ? "NoAnswer" : "ErrorAnswer");
                         });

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

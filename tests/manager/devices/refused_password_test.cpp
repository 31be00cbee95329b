// The user password the manager keeps for a device is given again without a
// login only while the device takes it: a login it refuses (the PIN was
// changed elsewhere, say) forgets it, the user is asked again, and the
// refused password is never sent a second time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "chosen_device.h"
#include "generatekeydlg.h"
#include "hsmsettingsdlg.h"
#include "mainwindow.h"
#include "objectbrowserdlg.h"
#include "proto_message.h"
#include "signfiledlg.h"
#include "tools.h"

using devices_testing::CDevicesTest;
using devices_testing::kErrorStyle;
using devices_testing::kInfoStyle;
using devices_testing::kUserPasswordCaption;
using devices_testing::kUserPasswordPrompt;
using gui_testing::CDialogScript;
using gui_testing::Choose;
using gui_testing::Click;
using gui_testing::SendMenu;
using gui_testing::WriteFile;
using testing::ElementsAre;

namespace {

const char* const kSerial = "DE5100000001";
const char* const kOldPin = "123456";  // the simulator's user PIN
const char* const kNewPin = "654321";

class RefusedPassword : public CDevicesTest {
 public:
  // The user PIN changed by another program, as on another computer; the
  // device is plugged out and in again, which ends that program's login.
  void ChangePinElsewhere() {
    const testing_support::ToolRun changed =
        testing_support::runTool("pkcs11-tool --module '" + testing_support::modulePath() + "' --login --pin " +
                                 kOldPin + " --change-pin --new-pin " + kNewPin);
    ASSERT_EQ(changed.status, 0) << changed.output;
    Simulator().unplug(kSerial);
    Simulator().replug(kSerial);
    Simulator().clearLogs(kSerial);
  }

 protected:
  void SetUp() override {
    CDevicesTest::SetUp();
    StartSimulator({Device(kSerial)});
    ASSERT_TRUE(StartApp());
  }
  // The logins the device refused so far (its own log keeps them).
  size_t RefusedLogins() {
    const std::vector<std::string> log = Simulator().deviceLog(kSerial);
    return static_cast<size_t>(std::count_if(
        log.begin(), log.end(), [](const std::string& line) { return line.find("wrong PIN") != std::string::npos; }));
  }
};

struct TRetryCase {
  std::string name;
  // The command's dialogs up to its device work, then the prompt that asks
  // again, then the command's result; `prompt` adds the prompt.
  std::function<void(CDevicesTest&, CDialogScript&, const std::function<void()>& prompt)> dialogs;
  int menu;  // the menu item, or the main window's button, that starts it
  // The PIN changes while the command's own dialog is open (the dialog's
  // step changes it), not before the command starts.
  bool changedInDialog = false;
};

class AskedAgain : public RefusedPassword, public testing::WithParamInterface<TRetryCase> {};

// The refused password is tried once; the command then asks, and goes on
// with the password given.
TEST_P(AskedAgain, AfterOneRefusedLogin) {
  const TRetryCase& c = GetParam();
  if (c.changedInDialog)
    PutSigningCertificate();
  else
    MakeCertificateAndKey();
  CachePassword(kSerial, kOldPin);
  if (!c.changedInDialog) ChangePinElsewhere();
  const size_t refused = RefusedLogins();
  c.dialogs(*this, Dialogs(), [this] { Dialogs().Password(kUserPasswordPrompt, kUserPasswordCaption, kNewPin); });
  Start(c.menu);
  Settle();
  const std::vector<std::string> pins = LoginPins(kSerial);
  ASSERT_FALSE(pins.empty());
  EXPECT_EQ(pins.front(), kOldPin);
  EXPECT_EQ(std::count(pins.begin(), pins.end(), std::string(kOldPin)), 1);
  EXPECT_EQ(RefusedLogins() - refused, 1u);
  EXPECT_EQ(Window().m_userPassword, kNewPin);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, AskedAgain,
    testing::Values(
        TRetryCase{"EcKeyPair",
                   [](CDevicesTest&, CDialogScript& script, const std::function<void()>& prompt) {
                     devices_testing::EcKeyDialog(script, "ec");
                     prompt();
                     script.Message("EC Key Pair generated.", "", kInfoStyle);
                   },
                   ID_GENERATE_EC_MI},
        TRetryCase{"AesKey",
                   [](CDevicesTest&, CDialogScript& script, const std::function<void()>& prompt) {
                     devices_testing::AesKeyDialog(script, "aes");
                     prompt();
                     script.Message("Key generated.", "", kInfoStyle);
                   },
                   ID_GENERATE_SYM_MI},
        TRetryCase{"CertificateRequest",
                   [](CDevicesTest&, CDialogScript& script, const std::function<void()>& prompt) {
                     devices_testing::CsrDialogs(script, "k1");
                     prompt();
                     // Logged in: the device has no such key pair.
                     script.Message(
                         "Failed to generate certificate signing request: No private key found with the supplied ID.",
                         "Error", kErrorStyle);
                   },
                   ID_GENERATE_CSR_MI},
        TRetryCase{"KeyImport",
                   [](CDevicesTest& test, CDialogScript& script, const std::function<void()>& prompt) {
                     devices_testing::KeyImportDialogs(script, test.Work("key.pem"));
                     prompt();
                     script.Message("Import completed.", "", kInfoStyle);
                   },
                   ID_IMPORT_PRIVATE_KEY},
        TRetryCase{"TwoFactorEnrolment",
                   [](CDevicesTest&, CDialogScript& script, const std::function<void()>& prompt) {
                     devices_testing::EnrolDialog(script, "mail");
                     prompt();
                     script.Message("2FA Key imported successfully.", "", kInfoStyle);
                   },
                   ID_ENROLL2FA_MI},
        TRetryCase{"Signing",
                   [](CDevicesTest&, CDialogScript& script, const std::function<void()>& prompt) {
                     prompt();
                     script.Message("No valid certificates found on device.", "Error", kErrorStyle);
                   },
                   ID_SIGN_FILE_MI},
        TRetryCase{"Browser",
                   [](CDevicesTest&, CDialogScript& script, const std::function<void()>& prompt) {
                     script.Run<CObjectBrowserDlg>([](CObjectBrowserDlg& dialog) { dialog.EndModal(wxID_OK); });
                     prompt();
                   },
                   ID_BROWSE_MI},
        // Sign pressed in the dialog, the PIN changed since the dialog
        // listed the certificates with it.
        TRetryCase{"SignButton",
                   [](CDevicesTest& test, CDialogScript& script, const std::function<void()>& prompt) {
                     script.Run<CSignfileDlg>([&test](CSignfileDlg& dialog) {
                       static_cast<RefusedPassword&>(test).ChangePinElsewhere();
                       WriteFile(test.Work("data.bin"), "signed on the device");
                       dialog.m_sourcePicker->GetTextCtrl()->SetValue(wxString::FromUTF8(test.Work("data.bin")));
                       Click(dialog.m_signButton);
                       Click(&dialog, wxID_CLOSE);
                     });
                     prompt();
                     script.Message("Successfully signed the file.", "Success", kInfoStyle);
                   },
                   ID_SIGN_FILE_MI, true},
        // The code dialog's login; the device has no 2FA key yet.
        TRetryCase{"TwoFactorCodes",
                   [](CDevicesTest&, CDialogScript& script, const std::function<void()>& prompt) {
                     prompt();
                     devices_testing::NoTwoFactorKeysDialogs(script);
                   },
                   ID_2FA_BUTTON},
        // The key pair is made on a worker thread; its public key is not saved.
        TRetryCase{"RsaKeyPair",
                   [](CDevicesTest&, CDialogScript& script, const std::function<void()>& prompt) {
                     devices_testing::RsaKeyDialog(script, "rsa");
                     prompt();
                     script.File("", wxID_CANCEL);
                   },
                   ID_GENERATE_KEYPAIR_MI}),
    [](const testing::TestParamInfo<TRetryCase>& info) { return info.param.name; });

// Every answer by which a device refuses a PIN forgets the password; another
// failure of the login does not.
TEST_F(RefusedPassword, EachPinErrorForgetsThePassword) {
  struct Case {
    CK_RV rv;
    bool forgotten;
  };
  for (const Case& c : {Case{CKR_PIN_INCORRECT, true}, Case{CKR_PIN_INVALID, true}, Case{CKR_PIN_LEN_RANGE, true},
                        Case{CKR_PIN_EXPIRED, true}, Case{CKR_PIN_LOCKED, true}, Case{CKR_DEVICE_ERROR, false}}) {
    SCOPED_TRACE(c.rv);
    CachePassword(kSerial, Simulator().userPin());
    Simulator().answerNextOf(kSerial, devices_testing::kLogin, {devsim::ProtoWriter().varint(1, c.rv).data()});
    devices_testing::EcKeyDialog(Dialogs(), "ec" + std::to_string(c.rv));
    if (c.forgotten)
      Dialogs()
          .Password(kUserPasswordPrompt, kUserPasswordCaption, Simulator().userPin())
          .Message("EC Key Pair generated.", "", kInfoStyle);
    else
      Dialogs().Message("Failed to generate EC Key Pair: Vexor Login failed.", "Error", kErrorStyle);
    SendMenu(&Window(), ID_GENERATE_EC_MI);
    Settle();
    EXPECT_EQ(Window().m_userPassword, Simulator().userPin());
  }
}

// A password that may no longer be the device's is forgotten without a login.
TEST_F(RefusedPassword, ForgottenWhenTheDeviceMayHaveAnotherOne) {
  // A restore brings the backup's password with it.
  const std::string backup = Work("device.qbk");
  CachePassword(kSerial, kOldPin);
  Dialogs().File(backup).Message("Backup completed.", "", kInfoStyle);
  SendMenu(&Window(), ID_BACKUP_MI);
  Settle();
  EXPECT_EQ(Window().m_userPassword, kOldPin);
  Dialogs()
      .File(backup)
      .Message("Any data currently on the device but not present in the selected backup file will be lost. Continue?",
               "Confirm restore", devices_testing::kQuestionStyle, wxID_YES)
      .Message("Restore completed.", "", kInfoStyle);
  SendMenu(&Window(), ID_RESTORE_MI);
  Settle();
  EXPECT_TRUE(Window().m_userPassword.empty());

  // A device that is no longer listed may come back with another one.
  CachePassword(kSerial, kOldPin);
  Simulator().unplug(kSerial);
  Click(Window().m_refreshButton);
  EXPECT_TRUE(Window().m_userPassword.empty());
  Simulator().replug(kSerial);
  CachePassword(kSerial, kOldPin);
  Click(Window().m_refreshButton);
  EXPECT_EQ(Window().m_userPassword, kOldPin) << "a listed device keeps it";

  // An initialisation sets a new one.
  Simulator().unplug(kSerial);
  devsim::DeviceSpec blank = Device("DE5100000009");
  blank.initialised = false;
  Simulator().plug(blank);
  Click(Window().m_refreshButton);
  CachePassword("DE5100000009", kOldPin);
  devices_testing::InitialisationDialogs(Dialogs(), "12345678", kNewPin);
  Dialogs()
      .Message("Device Initialized.", "Success", kInfoStyle)
      .Run<CGenerateSymmetricKeyDlg>([](CGenerateSymmetricKeyDlg& dialog) { Click(&dialog, wxID_CANCEL); });
  SendMenu(&Window(), ID_GENERATE_SYM_MI);
  Settle();
  EXPECT_TRUE(Window().m_userPassword.empty());
}

// The cache's storage keeps nothing of a password it held before: a shorter
// password put in place of a longer one leaves no tail of it behind.
class CachedPasswordStorage : public CDevicesTest {
 protected:
  void SetUp() override {
    CDevicesTest::SetUp();
    StartSimulator({Device(kSerial), Device("DE5100000002")});
    ASSERT_TRUE(StartApp());
  }
};

TEST_F(CachedPasswordStorage, ALongerEarlierPasswordLeavesNoTail) {
  // Longer than a string keeps in itself: its text lives in a heap buffer
  // that a shorter one can reuse.
  const std::string longPin = "a-much-longer-user-password";
  const testing_support::ToolRun changed =
      testing_support::runTool("pkcs11-tool --module '" + testing_support::modulePath() +
                               "' --slot-index 0 --login --pin " + kOldPin + " --change-pin --new-pin " + longPin);
  ASSERT_EQ(changed.status, 0) << changed.output;
  Simulator().unplug(kSerial);
  Simulator().replug(kSerial);

  Choose(Window().m_deviceChoice, 0);
  Dialogs().Password(kUserPasswordPrompt, kUserPasswordCaption, longPin);
  EXPECT_EQ(Window().GetUserPassword(&Window()), longPin);
  Choose(Window().m_deviceChoice, 1);
  Dialogs().Password(kUserPasswordPrompt, kUserPasswordCaption, kOldPin);
  EXPECT_EQ(Window().GetUserPassword(&Window()), kOldPin);

  const std::string& cache = Window().m_userPassword;
  ASSERT_EQ(cache, kOldPin);
  // Its whole buffer, beyond the text and its terminator too.
  const std::string storage(cache.data(), cache.capacity());
  EXPECT_EQ(storage.find("user-password"), std::string::npos);
  EXPECT_EQ(storage.find_first_not_of('\0', cache.size()), std::string::npos);
}

}  // namespace

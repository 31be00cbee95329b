// A user password that the device lets pass while another program holds its
// login proves nothing: the device keeps one login for every program on the
// machine, and a login with any PIN then answers "already logged in". The
// command that asked goes on with it, since the token is usable, but the
// password is not cached: the next command asks again. Once the other
// program's login has ended, a password the device takes is cached as before.
//
// The module's C_Finalize closes every session of the device (its farewell,
// FN_CLOSE_ALL_SESSIONS), the other program's too, so on the simulator that
// program's login would end with the manager's first bracket. While it is
// logged in here, the device answers the farewell without closing anything:
// the login outlasts the manager's brackets, as it does on a device whose
// other program logs in again at once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <wx/textctrl.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "chosen_device.h"
#include "line_child.h"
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
using gui_testing::Click;
using gui_testing::WriteFile;
using testing::Contains;

namespace {

const char* const kSerial = "DE5100000001";
const char* const kWrongPin = "999999";  // never the simulator's user PIN

// The Sign dialog signs a new file with the device's certificate, after
// `before`, and closes.
std::function<void(CSignfileDlg&)> SignsAFile(CDevicesTest& test, const std::string& name,
                                              const std::function<void()>& before = {}) {
  return [&test, name, before](CSignfileDlg& dialog) {
    if (before) before();
    WriteFile(test.Work(name), "signed on the device");
    dialog.m_sourcePicker->GetTextCtrl()->SetValue(wxString::FromUTF8(test.Work(name)));
    Click(dialog.m_signButton);
    Click(&dialog, wxID_CLOSE);
  };
}

class UnprovenPassword : public CDevicesTest {
 protected:
  void SetUp() override {
    CDevicesTest::SetUp();
    StartSimulator({Device(kSerial)});
    ASSERT_TRUE(StartApp());
  }
  void TearDown() override {
    m_otherProgram.reset();
    CDevicesTest::TearDown();
  }
  // Another program logged in on the device as the user (session_end_child,
  // which loads the module as applications do), until EndOtherLogin: the
  // manager's C_Finalize closes its own sessions only.
  void HoldOtherLogin() {
    m_otherProgram = std::make_unique<testing_support::LineChild>(
        std::vector<std::string>{SESSION_END_CHILD, testing_support::modulePath(), "return", Simulator().userPin()});
    const std::string ready = m_otherProgram->line();
    ASSERT_EQ(ready.rfind("ready", 0), 0u) << ready;
  }
  // The program ends, closing its session, and its login ends with it.
  void EndOtherLogin() {
    m_otherProgram->send("");
    ASSERT_EQ(m_otherProgram->wait(), 0);
    m_otherProgram.reset();
  }
  void Prompt(const std::string& pin) { Dialogs().Password(kUserPasswordPrompt, kUserPasswordCaption, pin); }
  // The EC key command, its prompt and its result, as one run.
  void GenerateEcKey(const std::string& label, const std::function<void()>& prompt) {
    devices_testing::EcKeyDialog(Dialogs(), label);
    prompt();
    Dialogs().Message("EC Key Pair generated.", "", kInfoStyle);
    Start(ID_GENERATE_EC_MI);
    Settle();
  }

  std::unique_ptr<testing_support::LineChild> m_otherProgram;
};

struct TCommandCase {
  std::string name;
  // What the device needs before the other program logs in.
  std::function<void(CDevicesTest&)> prepare;
  // The command's dialogs for its run `run`: those up to its device work,
  // then the prompt (`prompt` adds it), then the rest and its result.
  std::function<void(CDevicesTest&, CDialogScript&, int run, const std::function<void()>& prompt)> dialogs;
  int menu;  // the menu item, or the main window's button, that starts it
};

class PassedWhileLoggedIn : public UnprovenPassword, public testing::WithParamInterface<TCommandCase> {};

// Each command goes on with the wrong password, asked once, and the next
// run of it asks again.
TEST_P(PassedWhileLoggedIn, GoesOnButIsAskedAgain) {
  const TCommandCase& c = GetParam();
  if (c.prepare) c.prepare(*this);
  HoldOtherLogin();
  Simulator().clearLogs(kSerial);
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    c.dialogs(*this, Dialogs(), run, [this] { Prompt(kWrongPin); });
    Start(c.menu);
    Settle();
    EXPECT_EQ(Dialogs().Remaining(), 0u);
    EXPECT_TRUE(Window().m_userPassword.empty());
    EXPECT_TRUE(Window().m_unprovenPassword.empty()) << "kept past its command";
  }
  EXPECT_THAT(LoginPins(kSerial), Contains(std::string(kWrongPin)));
}

INSTANTIATE_TEST_SUITE_P(
    Commands, PassedWhileLoggedIn,
    testing::Values(
        TCommandCase{"EcKeyPair", nullptr,
                     [](CDevicesTest&, CDialogScript& script, int run, const std::function<void()>& prompt) {
                       devices_testing::EcKeyDialog(script, "ec" + std::to_string(run));
                       prompt();
                       script.Message("EC Key Pair generated.", "", kInfoStyle);
                     },
                     ID_GENERATE_EC_MI},
        TCommandCase{"AesKey", nullptr,
                     [](CDevicesTest&, CDialogScript& script, int run, const std::function<void()>& prompt) {
                       devices_testing::AesKeyDialog(script, "aes" + std::to_string(run));
                       prompt();
                       script.Message("Key generated.", "", kInfoStyle);
                     },
                     ID_GENERATE_SYM_MI},
        TCommandCase{"CertificateRequest", nullptr,
                     [](CDevicesTest&, CDialogScript& script, int, const std::function<void()>& prompt) {
                       devices_testing::CsrDialogs(script, "k1");
                       prompt();
                       // Logged in: the device has no such key pair.
                       script.Message(
                           "Failed to generate certificate signing request: No private key found with "
                           "the supplied ID.",
                           "Error", kErrorStyle);
                     },
                     ID_GENERATE_CSR_MI},
        TCommandCase{"KeyImport", [](CDevicesTest& test) { test.MakeCertificateAndKey(); },
                     [](CDevicesTest& test, CDialogScript& script, int, const std::function<void()>& prompt) {
                       devices_testing::KeyImportDialogs(script, test.Work("key.pem"));
                       prompt();
                       script.Message("Import completed.", "", kInfoStyle);
                     },
                     ID_IMPORT_PRIVATE_KEY},
        TCommandCase{"TwoFactorEnrolment", nullptr,
                     [](CDevicesTest&, CDialogScript& script, int run, const std::function<void()>& prompt) {
                       devices_testing::EnrolDialog(script, "mail" + std::to_string(run));
                       prompt();
                       script.Message("2FA Key imported successfully.", "", kInfoStyle);
                     },
                     ID_ENROLL2FA_MI},
        // The listing and the signing, with the engine's own login: one prompt.
        TCommandCase{"Signing", [](CDevicesTest& test) { test.PutSigningCertificate(); },
                     [](CDevicesTest& test, CDialogScript& script, int run, const std::function<void()>& prompt) {
                       prompt();
                       script.Run<CSignfileDlg>(SignsAFile(test, "data" + std::to_string(run) + ".bin"));
                       script.Message("Successfully signed the file.", "Success", kInfoStyle);
                     },
                     ID_SIGN_FILE_MI},
        // The listing, then a new label for the key: one prompt.
        TCommandCase{"Browser", [](CDevicesTest& test) { test.PutSigningCertificate(); },
                     [](CDevicesTest&, CDialogScript& script, int run, const std::function<void()>& prompt) {
                       prompt();
                       script.Run<CObjectBrowserDlg>([&script, run](CObjectBrowserDlg& dialog) {
                         dialog.m_objectTree->Expand(dialog.m_privateKeys);
                         ASSERT_EQ(dialog.m_objectTree->GetChildCount(dialog.m_privateKeys), 1);
                         dialog.m_objectTree->Select(dialog.m_objectTree->GetNthChild(dialog.m_privateKeys, 0));
                         script.Text("Please enter the new label of the object", "New object label",
                                     "renamed" + std::to_string(run));
                         wxCommandEvent relabel(wxEVT_MENU, CObjectBrowserDlg::ID_SET_LABEL);
                         relabel.SetEventObject(&dialog);
                         dialog.ProcessWindowEvent(relabel);
                         EXPECT_THAT(
                             std::string(
                                 dialog.m_objectTree->GetItemText(dialog.m_objectTree->GetSelection()).utf8_str()),
                             testing::EndsWith(":renamed" + std::to_string(run)));
                         dialog.EndModal(wxID_OK);
                       });
                     },
                     ID_BROWSE_MI},
        // The button's prompt, then the code dialog's login; the device has no 2FA key.
        TCommandCase{"TwoFactorCodes", nullptr,
                     [](CDevicesTest&, CDialogScript& script, int, const std::function<void()>& prompt) {
                       prompt();
                       devices_testing::NoTwoFactorKeysDialogs(script);
                     },
                     ID_2FA_BUTTON},
        // The password proven before the worker thread, which then makes the key pair.
        TCommandCase{"RsaKeyPair", nullptr,
                     [](CDevicesTest&, CDialogScript& script, int run, const std::function<void()>& prompt) {
                       devices_testing::RsaKeyDialog(script, "rsa" + std::to_string(run));
                       prompt();
                       script.File("", wxID_CANCEL);  // the public key, not saved
                     },
                     ID_GENERATE_KEYPAIR_MI}),
    [](const testing::TestParamInfo<TCommandCase>& info) { return info.param.name; });

// Even the right password proves nothing while the other program is logged
// in; once it has ended, a wrong one is refused and the right one cached.
TEST_F(UnprovenPassword, CachedOnceTheOtherLoginEnds) {
  HoldOtherLogin();
  GenerateEcKey("held", [&] { Prompt(Simulator().userPin()); });
  EXPECT_TRUE(Window().m_userPassword.empty());

  EndOtherLogin();
  devices_testing::EcKeyDialog(Dialogs(), "refused");
  Prompt(kWrongPin);
  Dialogs().Message("Vexor Login failed.", "Error", kErrorStyle);
  Start(ID_GENERATE_EC_MI);
  Settle();
  EXPECT_TRUE(Window().m_userPassword.empty());

  GenerateEcKey("proven", [&] { Prompt(Simulator().userPin()); });
  EXPECT_EQ(Window().m_userPassword, Simulator().userPin());
  GenerateEcKey("cached", [] {});  // no prompt
  EXPECT_EQ(Window().m_userPassword, Simulator().userPin());
}

// A password let pass at the command's start that the device refuses later
// in it (the other program's login ended meanwhile) is forgotten, and the
// user asked again; the password then proven is cached.
TEST_F(UnprovenPassword, RefusedLaterInTheCommandIsAskedAgain) {
  PutSigningCertificate();
  HoldOtherLogin();
  Prompt(kWrongPin);
  Dialogs().Run<CSignfileDlg>(SignsAFile(*this, "data.bin", [this] { EndOtherLogin(); }));
  Prompt(Simulator().userPin());
  Dialogs().Message("Successfully signed the file.", "Success", kInfoStyle);
  Start(ID_SIGN_FILE_MI);
  Settle();
  EXPECT_EQ(Window().m_userPassword, Simulator().userPin());
  EXPECT_TRUE(Window().m_unprovenPassword.empty());
}

}  // namespace

// The device settings dialog's buttons that act at once: the three password
// changes (proven with pkcs11-tool logins), re-initialisation and the
// factory reset; and the settings button with another maker's module.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "changepassworddlg.h"
#include "gui_testing.h"
#include "hsmsettingsdlg.h"
#include "initializedlg.h"
#include "mainwindow.h"
#include "proto_message.h"
#include "settings_test_support.h"
#include "vexor/module_loader.h"

using gui_testing::Click;
using gui_testing::CManagerTest;
using gui_testing::Screenshot;
using namespace settings_testing;
using testing::Contains;
using testing::ContainsRegex;
using testing::HasSubstr;
using testing::Not;

namespace {

// Serial of the one simulated device. The simulator calls below use it to address that device's
// logs, faults, prepared answers and button.
const char* const kSerial = "DE5100000001";
// Expected word for word by each test that presses the reset button. The answer queued with it,
// Yes or No, decides whether the reset goes on.
const char* const kResetQuestion =
    "A factory reset will clear all key material and settings - press the button on the Vexor and click \"Yes\" to "
    "continue or \"No\" to cancel";

// Each test starts with one simulated device and a running manager window. It queues the dialogs
// it expects, with what to do in each, and then clicks. Whatever has to be checked while the
// settings are open belongs in the callback; what the main window shows afterwards is checked
// after OpenSettings returns.
class SettingsActions : public CManagerTest {
 protected:
  // The simulator has to run before the application starts, so that the window finds the device
  // and fills m_tokens[0]. If StartApp fails, SetUp ends with a fatal failure and the test body is
  // skipped.
  void SetUp() override {
    CManagerTest::SetUp();
    StartSimulator({Device(kSerial)});
    ASSERT_TRUE(StartApp());
  }
  // Opens the settings; `act` presses its buttons and ends it.
  void OpenSettings(std::function<void(CVEXORSettings&)> act) {
    // Queued before the click, because the click opens a modal dialog and returns only once that
    // dialog has ended.
    Dialogs().Run<CVEXORSettings>(std::move(act));
    Click(Window().m_settingsButton);
    // Catches a dialog that was expected but never appeared, including those queued from inside
    // `act`.
    EXPECT_EQ(Dialogs().Remaining(), 0u);
  }
};

// One password change: the button, what its dialog says, what is typed and
// what the user is told.
struct PasswordCase {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  // Window id of the button: in the table 10011 changes the user password, 10009 sets it with the
  // admin's, and 10012 changes the admin password.
  int button;
  const char* caption;
  const char* message;
  const char* currentLabel;
  const char* newLabel;
  bool currentIsAdmin;  // the current field takes the admin password
  // Takes precedence over currentIsAdmin: the typed password is then one that neither role has.
  bool wrongCurrent;
  // Text of the closing message. For a failure the log must hold the same text after "(E): ".
  const char* outcome;
  bool success;
  bool changesAdmin;  // the new password is the admin's
  // The request that checks the chosen device is still in its slot fails:
  // the change fails with the module's code, as its own failure.
  enum { Answered, NoAnswer, ErrorAnswer } check = Answered;
};

// Function code by which the simulator picks the request to spoil. Tests arm the failure just
// before a click, so that the next such request is the one the click causes.
constexpr uint32_t kGetTokenInfo = 34;

// The fixture is already a test class, so only the parameter interface is added to it.
// TestWithParam would bring in a second testing::Test base.
class PasswordChanges : public SettingsActions, public testing::WithParamInterface<PasswordCase> {};

// Types one password change into the dialog and then asks the device itself, through pkcs11-tool,
// which passwords it takes. That way a success message without a change, or a change to the wrong
// role's password, fails too.
TEST_P(PasswordChanges, ChangeOnTheDevice) {
  const PasswordCase& c = GetParam();
  // SetUser, for example, has wrongCurrent false and currentIsAdmin true, so the admin password is
  // typed although it is the user's that changes.
  const std::string current = c.wrongCurrent     ? "not-the-one"
                              : c.currentIsAdmin ? Simulator().soPin()
                                                 : Simulator().userPin();
  // Must differ from both of the device's passwords, or the logins at the end could not tell old
  // from new. It also has to fit the token's length limits to get through the dialog.
  const std::string next = "fresh-7531";
  // The limits come from the record the window already holds; the password dialog must show the
  // same ones.
  const CK_TOKEN_INFO token = Window().m_tokens[0];
  OpenSettings([&](CVEXORSettings& settings) {
    // Two dialogs in a row, the password entry and then the result message. Both are queued before
    // the button is clicked, since that click returns only after they have closed.
    Dialogs()
        .Run<ChangePasswordDlg>([&](ChangePasswordDlg& dialog) {
          EXPECT_EQ(dialog.GetTitle(), c.caption);
          EXPECT_EQ(dialog.GetParent(), &settings);
          EXPECT_EQ(dialog.m_message->GetLabel(), c.message);
          EXPECT_EQ(dialog.m_currentLabel->GetLabel(), c.currentLabel);
          EXPECT_EQ(dialog.m_newLabel->GetLabel(), c.newLabel);
          EXPECT_EQ(dialog.m_confirmLabel->GetLabel(), "Confirm New Password:");
          EXPECT_EQ(dialog.m_minLength, token.ulMinPinLen);
          EXPECT_EQ(dialog.m_maxLength, token.ulMaxPinLen);
          dialog.m_currentPassword->SetValue(wxString::FromUTF8(current));
          dialog.m_newPassword->SetValue(next);
          dialog.m_confirmPassword->SetValue(next);
          Click(&dialog, wxID_OK);
        })
        .Message(c.outcome, c.success ? "Success" : "Error", c.success ? kInfoStyle : kErrorStyle);
    // Armed with the settings already open, so that a token info request made while opening them
    // cannot use up the fault.
    if (c.check == PasswordCase::NoAnswer) Simulator().injectFaultInto(kSerial, kGetTokenInfo, devsim::Fault::NoAnswer);
    // The answer carries CKR_DEVICE_ERROR in field 1. Its value is 0x30, hence the "code 30" in
    // the expected messages.
    if (c.check == PasswordCase::ErrorAnswer)
      Simulator().answerNextOf(kSerial, kGetTokenInfo, {devsim::ProtoWriter().varint(1, CKR_DEVICE_ERROR).data()});
    Click(&settings, c.button);
    EXPECT_TRUE(settings.IsModal());  // the settings stay open
    Click(&settings, wxID_CANCEL);
  });

  // At most one of the two is true. ChangeAdmin gives userChanged false and adminChanged true: the
  // new password must then open the admin login only, and the old user password must still work. A
  // failed case makes both false, whatever changesAdmin says, so both old passwords must still
  // work.
  const bool userChanged = c.success && !c.changesAdmin;
  const bool adminChanged = c.success && c.changesAdmin;
  // Here userPin() and soPin() stand for the old passwords. Each role gets one right and one wrong
  // login, so a password that was added without replacing the old one would show.
  EXPECT_EQ(UserLoginWorks(next), userChanged);
  EXPECT_EQ(UserLoginWorks(Simulator().userPin()), !userChanged);
  EXPECT_EQ(AdminLoginWorks(next), adminChanged);
  EXPECT_EQ(AdminLoginWorks(Simulator().soPin()), !adminChanged);
  if (!c.success) {
    EXPECT_THAT(LogText(), HasSubstr(std::string("(E): ") + c.outcome));
  }
}

// Three buttons with four outcomes each: success, wrong current password, no answer and error
// answer. Rows that leave out the last value keep the default, Answered. The names come out as
// Buttons/PasswordChanges.ChangeOnTheDevice/ChangeUser and so on.
INSTANTIATE_TEST_SUITE_P(
    Buttons, PasswordChanges,
    testing::Values(PasswordCase{"ChangeUser", 10011, "Change User Password",
                                 "Changing the user password. The current user (SU) password is required.",
                                 "Current user (SU) password:", "New Password:", false, false, "User password changed.",
                                 true, false},
                    PasswordCase{"ChangeUserWrongCurrent", 10011, "Change User Password",
                                 "Changing the user password. The current user (SU) password is required.",
                                 "Current user (SU) password:", "New Password:", false, true,
                                 "Failed to change user password - current password is incorrect.", false, false},
                    PasswordCase{"SetUser", 10009, "Set User Password",
                                 "Set the user password. The Admin (SO) password is required.", "Admin (SO) password:",
                                 "User (SU) password:", true, false, "User password set.", true, false},
                    PasswordCase{"SetUserWrongAdmin", 10009, "Set User Password",
                                 "Set the user password. The Admin (SO) password is required.",
                                 "Admin (SO) password:", "User (SU) password:", true, true,
                                 "Failed to set user password - admin password is incorrect.", false, false},
                    PasswordCase{"ChangeAdmin", 10012, "Change Admin Password",
                                 "Changing the admin password. The current admin (SO) password is required.",
                                 "Current admin (SO) password:", "New Password:", true, false,
                                 "Admin password changed.", true, true},
                    PasswordCase{"ChangeAdminWrongCurrent", 10012, "Change Admin Password",
                                 "Changing the admin password. The current admin (SO) password is required.",
                                 "Current admin (SO) password:", "New Password:", true, true,
                                 "Failed to set admin password - current password is incorrect.", false, true},
                    // The module gives up on a device that does not answer with CKR_FUNCTION_FAILED.
                    PasswordCase{"ChangeUserDeviceSilent", 10011, "Change User Password",
                                 "Changing the user password. The current user (SU) password is required.",
                                 "Current user (SU) password:", "New Password:", false, false,
                                 "Failed to change user password, code 6", false, false, PasswordCase::NoAnswer},
                    PasswordCase{"ChangeUserDeviceError", 10011, "Change User Password",
                                 "Changing the user password. The current user (SU) password is required.",
                                 "Current user (SU) password:", "New Password:", false, false,
                                 "Failed to change user password, code 30", false, false, PasswordCase::ErrorAnswer},
                    PasswordCase{"SetUserDeviceSilent", 10009, "Set User Password",
                                 "Set the user password. The Admin (SO) password is required.",
                                 "Admin (SO) password:", "User (SU) password:", true, false,
                                 "Failed to set user password, code 6", false, false, PasswordCase::NoAnswer},
                    PasswordCase{"SetUserDeviceError", 10009, "Set User Password",
                                 "Set the user password. The Admin (SO) password is required.",
                                 "Admin (SO) password:", "User (SU) password:", true, false,
                                 "Failed to set user password, code 30", false, false, PasswordCase::ErrorAnswer},
                    PasswordCase{"ChangeAdminDeviceSilent", 10012, "Change Admin Password",
                                 "Changing the admin password. The current admin (SO) password is required.",
                                 "Current admin (SO) password:", "New Password:", true, false,
                                 "Failed to set admin password, code 6", false, true, PasswordCase::NoAnswer},
                    PasswordCase{"ChangeAdminDeviceError", 10012, "Change Admin Password",
                                 "Changing the admin password. The current admin (SO) password is required.",
                                 "Current admin (SO) password:", "New Password:", true, false,
                                 "Failed to set admin password, code 30", false, true, PasswordCase::ErrorAnswer}),
    [](const testing::TestParamInfo<PasswordCase>& info) { return info.param.name; });

// Codes 6 and 30 in the table above could pass for decimal; a2 cannot. It is CKR_PIN_LEN_RANGE,
// 0xa2, which would read 162 in decimal.
TEST_F(SettingsActions, AFailureCodeIsShownInHexadecimal) {
  // The policy lets a two-character password through the dialog; the
  // token's store refuses it with a code of its own.
  WritePasswordLengths(0, 1, 255);
  // The lengths were written past the window, so its record has to be read again before the
  // settings open. Otherwise the dialog could still work with the old minimum and stop "ab"
  // itself, and the token would never get to refuse it.
  Window().DoDeviceRefresh();
  OpenSettings([&](CVEXORSettings& settings) {
    Dialogs()
        .Run<ChangePasswordDlg>([&](ChangePasswordDlg& dialog) {
          EXPECT_EQ(dialog.m_minLength, 1u);
          dialog.m_currentPassword->SetValue(Simulator().soPin());
          dialog.m_newPassword->SetValue("ab");
          dialog.m_confirmPassword->SetValue("ab");
          Click(&dialog, wxID_OK);
        })
        .Message("Failed to set user password, code a2", "Error", kErrorStyle);
    Click(&settings, 10009);
    Click(&settings, wxID_CANCEL);
  });
  // The refused change must leave the old user password in force.
  EXPECT_TRUE(UserLoginWorks(Simulator().userPin()));
  EXPECT_THAT(LogText(), HasSubstr("(E): Failed to set user password, code a2"));
}

TEST_F(SettingsActions, ACancelledPasswordDialogMakesNoModuleCall) {
  OpenSettings([&](CVEXORSettings& settings) {
    // Cleared only once the settings are open, so that requests made while opening them do not
    // count.
    Simulator().clearLogs(kSerial);
    Dialogs().Run<ChangePasswordDlg>([](ChangePasswordDlg& dialog) { Click(&dialog, wxID_CANCEL); });
    Click(&settings, 10012);
    // Looked at before the settings close, so that requests made by closing them do not count
    // either.
    EXPECT_TRUE(Simulator().requests(kSerial).empty());
    Click(&settings, wxID_CANCEL);
  });
}

// Follows a new token record from the device into the open settings, from there into the next
// password dialog, and finally onto the main window's page.
TEST_F(SettingsActions, ReinitialisationRefreshesTheRecord) {
  // WritePasswordLengths initialises and finalises the module itself, so it works in this callback
  // only because the open settings do not keep the module initialised.
  OpenSettings([&](CVEXORSettings& settings) {
    // The lengths change behind the dialog's back; the re-initialised
    // token's record brings them.
    WritePasswordLengths(0, 10, 20);
    Dialogs()
        .Run<CInitializeDlg>([&](CInitializeDlg& dialog) {
          EXPECT_EQ(dialog.GetParent(), &settings);
          dialog.m_labelCtrl->SetValue("Renewed");
          dialog.m_soPasswordCtrl->SetValue(Simulator().soPin());
          // Ten characters, exactly the minimum of 10 just written.
          dialog.m_userPasswordCtrl->SetValue("0123456789");
          Click(&dialog, wxID_OK);
        })
        .Message("Device Initialized.", "Success", kInfoStyle);
    Click(&settings, 10010);
    EXPECT_TRUE(settings.IsModal());
    EXPECT_EQ(settings.m_tokenInfo.ulMinPinLen, 10u);
    EXPECT_EQ(settings.m_tokenInfo.ulMaxPinLen, 20u);
    // The label is a 32-byte field padded with blanks and has no terminator. Comparing eight bytes
    // covers the seven letters of "Renewed" and the first blank, which shows that the name ends
    // there.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(settings.m_tokenInfo.label), 8), "Renewed ");

    // The next password dialog gets the refreshed lengths.
    Dialogs().Run<ChangePasswordDlg>([](ChangePasswordDlg& dialog) {
      EXPECT_EQ(dialog.m_minLength, 10u);
      EXPECT_EQ(dialog.m_maxLength, 20u);
      Click(&dialog, wxID_CANCEL);
    });
    Click(&settings, 10011);

    // A cancelled re-initialisation leaves the record alone.
    const CK_TOKEN_INFO before = settings.m_tokenInfo;
    Dialogs().Run<CInitializeDlg>([](CInitializeDlg& dialog) { Click(&dialog, wxID_CANCEL); });
    Click(&settings, 10010);
    // Compares the whole record at once, so a change in any field would show.
    EXPECT_EQ(std::memcmp(&before, &settings.m_tokenInfo, sizeof before), 0);
    Click(&settings, wxID_CANCEL);
  });
  // The settings have closed by now, so this is about the main window: its page must show the new
  // label and minimum as well.
  EXPECT_THAT(PageText(), ContainsRegex("Label:[[:space:]]*Renewed"));
  EXPECT_THAT(PageText(), ContainsRegex("Minimum PIN length:[[:space:]]*10"));
  EXPECT_TRUE(UserLoginWorks("0123456789"));
}

TEST_F(SettingsActions, ADeclinedFactoryResetTouchesNothing) {
  OpenSettings([&](CVEXORSettings& settings) {
    Simulator().clearLogs(kSerial);
    // Only the question is queued: a declined reset is not followed by a result message.
    Dialogs().Message(kResetQuestion, "Perform factory reset", kQuestionStyle, wxID_NO);
    Click(&settings, 10013);
    // A No leaves the settings open, unlike a Yes.
    EXPECT_TRUE(settings.IsModal());
    EXPECT_TRUE(Simulator().requests(kSerial).empty());
    Click(&settings, wxID_CANCEL);
  });
  EXPECT_TRUE(UserLoginWorks(Simulator().userPin()));
}

TEST_F(SettingsActions, WithoutTheButtonTheTokenStays) {
  // The key serves as a witness: it is still listed at the end only if the token was not erased.
  // It is made before the button is switched off and the settings open.
  ASSERT_EQ(Pkcs11Tool("--login --pin " + Simulator().userPin() + " --keygen --key-type AES:16 --label kept").status,
            0);
  Simulator().setButton(kSerial, false);
  OpenSettings([&](CVEXORSettings& settings) {
    // The reset's result messages use the information style even under the title "Error", unlike
    // the password failures, which use kErrorStyle.
    Dialogs()
        .Message(kResetQuestion, "Perform factory reset", kQuestionStyle, wxID_YES)
        .Message("The Vexor button was not pressed.", "Error", kInfoStyle);
    Click(&settings, 10013);
    EXPECT_FALSE(settings.IsModal());  // the reset ends the settings in every outcome
  });
  // The message names no code; the log does, in hexadecimal.
  EXPECT_THAT(LogText(), HasSubstr("Factory reset returned 1b"));
  EXPECT_THAT(PageText(), ContainsRegex("Initialized:[[:space:]]*Yes"));
  EXPECT_THAT(Pkcs11Tool("--login --pin " + Simulator().userPin() + " --list-objects").output, HasSubstr("kept"));
}

// The request that checks the chosen device is still in its slot fails (no
// answer: the module gives up with CKR_FUNCTION_FAILED; or an error answer):
// each button fails in its own words, and nothing reaches the device.
TEST_F(SettingsActions, AFailingDeviceCheckIsTheButtonsOwnFailure) {
  // Both kinds of failure run against the same device. The second round can start from the same
  // state because the first must change nothing; the trace tells which round failed.
  for (const bool answered : {false, true}) {
    SCOPED_TRACE(answered ? "error answer" : "no answer");
    // Called anew before each of the three clicks, so that each button meets a failed check of its
    // own.
    const auto failNextCheck = [&] {
      if (answered)
        Simulator().answerNextOf(kSerial, kGetTokenInfo, {devsim::ProtoWriter().varint(1, CKR_DEVICE_ERROR).data()});
      else
        Simulator().injectFaultInto(kSerial, kGetTokenInfo, devsim::Fault::NoAnswer);
    };
    OpenSettings([&](CVEXORSettings& settings) {
      // Save: a failed login, the settings still open.
      Dialogs()
          .Password("Please enter the admin (SO) password to change settings", "Enter Password", Simulator().soPin())
          .Message(answered ? "Failed to login, code: 0x30" : "Failed to login, code: 0x6", "Error", kErrorStyle);
      // The admin password given at the prompt is the right one, so the failed login can only stem
      // from the check.
      failNextCheck();
      Click(&settings, wxID_OK);
      EXPECT_TRUE(settings.IsModal());
      // Re-initialisation: its own failure, the token as it was.
      Dialogs()
          .Run<CInitializeDlg>([](CInitializeDlg& dialog) {
            // The entries have to satisfy the dialog, so that OK gets as far as the device check.
            dialog.m_labelCtrl->SetValue("Renewed");
            dialog.m_soPasswordCtrl->SetValue("87654321");
            dialog.m_userPasswordCtrl->SetValue("654321");
            Click(&dialog, wxID_OK);
          })
          .Message(answered ? "Failed to initialize the HSM, code 30" : "Failed to initialize the HSM, code 6", "Error",
                   kErrorStyle);
      failNextCheck();
      Click(&settings, 10010);
      // The factory reset: its own failure; like every reset it ends the settings.
      Dialogs()
          .Message(kResetQuestion, "Perform factory reset", kQuestionStyle, wxID_YES)
          .Message("An error occurred while performing the reset.", "Error", kInfoStyle);
      failNextCheck();
      // Cleared right before the reset, so that the function codes read below belong to the reset
      // and what follows it, not to the two earlier buttons.
      Simulator().clearLogs(kSerial);
      Click(&settings, 10013);
      EXPECT_FALSE(settings.IsModal());
    });
    // Only the reset request is ruled out; others may appear, since the check itself sends one.
    EXPECT_THAT(FunctionCodes(Simulator(), kSerial), Not(Contains(kFactoryReset)));
    // The two codes differ, so the second round cannot be satisfied by a line the first one left
    // in the log.
    EXPECT_THAT(LogText(), HasSubstr(answered ? "Factory reset returned 30" : "Factory reset returned 6"));
  }
  // Asked after both rounds: the failed re-initialisations and resets must have left both
  // passwords as they were.
  EXPECT_TRUE(UserLoginWorks(Simulator().userPin()));
  EXPECT_TRUE(AdminLoginWorks(Simulator().soPin()));
}

TEST_F(SettingsActions, AFactoryResetErasesTheToken) {
  OpenSettings([&](CVEXORSettings& settings) {
    Dialogs()
        .Message(kResetQuestion, "Perform factory reset", kQuestionStyle, wxID_YES)
        .Message("Factory reset performed.", "Success", kInfoStyle);
    Click(&settings, 10013);
    EXPECT_FALSE(settings.IsModal());
  });
  // Shows that the command reached the device, which the success message alone would not prove.
  EXPECT_THAT(FunctionCodes(Simulator(), kSerial), Contains(kFactoryReset));
  EXPECT_THAT(LogText(), HasSubstr("Factory reset returned 0"));
  // The page, and the record the next readiness check trusts, show the erased token.
  Screenshot(&Window(), "page after factory reset");
  EXPECT_THAT(PageText(), ContainsRegex("Initialized:[[:space:]]*No"));
  // The bit comes from the window's own copy of the record, so this fails if the reset erased the
  // token but the window was not refreshed.
  EXPECT_FALSE(Window().m_tokens[0].flags & CKF_TOKEN_INITIALIZED);
  // The string comparison needs a null byte right after the twelve characters of the serial, so
  // the field must not be padded with blanks up to its 16 bytes.
  EXPECT_STREQ(reinterpret_cast<const char*>(Window().m_tokens[0].serialNumber), kSerial);
  EXPECT_FALSE(UserLoginWorks(Simulator().userPin()));
  // Queued first because isInitialized() asks the question itself when the record says the token
  // is not initialised. Answered with No, it returns false.
  Dialogs().Message(
      "This device has not been initialized yet.\nInitialization is the process of configuring the PKCS11 "
      "functionality of the device and allows you to select the Admin and User passwords.\nDo you want to "
      "initialize it now?",
      "Initialize the device", kQuestionStyle, wxID_NO);
  EXPECT_FALSE(Window().isInitialized());
}

// Another maker's module: SoftHSM2 with one initialised token.
class OtherMakersModule : public CManagerTest {};

// Uses a fixture without a simulator or a started application, because the configuration and the
// preferences must be in place before StartApp loads the module.
TEST_F(OtherMakersModule, TheSettingsAreNotAvailable) {
  const std::string tokens = Home() + "/softhsm-tokens";
  std::filesystem::create_directories(tokens);
  gui_testing::WriteFile(Home() + "/softhsm2.conf",
                         "directories.tokendir = " + tokens + "\nobjectstore.backend = file\n");
  // Set in this process, so that it reaches both softhsm2-util, which inherits the environment,
  // and the library the manager loads later.
  setenv("SOFTHSM2_CONF", (Home() + "/softhsm2.conf").c_str(), 1);
  ASSERT_EQ(std::system("softhsm2-util --init-token --free --label other --so-pin 12345678 --pin 123456 >/dev/null"),
            0);
  WritePreferences(R"({"pkcs11_lib": "/usr/lib/softhsm/libsofthsm2.so", "updatechk": false})");
  ASSERT_TRUE(StartApp());
  // The premise of the test: with this module the flag is 0, and the settings button must then
  // refuse.
  ASSERT_EQ(gs_vexorFunctions.flag, 0);
  ASSERT_FALSE(Window().m_tokens.empty());
  // Plants a remembered password for the device now selected, so that the empty field after the
  // click shows the click cleared it.
  Window().m_userPassword = "123456";
  Window().m_userSerial = std::string(Window().m_deviceChoice->GetStringSelection().utf8_str());

  Dialogs().Message("Function not available - not an Calderix device.", "Error", kErrorStyle);
  Click(Window().m_settingsButton);
  EXPECT_TRUE(Window().m_userPassword.empty());
  // Keeps the setting from reaching later tests in the same process.
  unsetenv("SOFTHSM2_CONF");
}

}  // namespace

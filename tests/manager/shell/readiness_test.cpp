// The gates before device commands: a listed and initialised device (with
// initialisation on the spot), the user password, the firmware version.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "gui_testing.h"
#include "initializedlg.h"
#include "mainwindow.h"
#include "shell_test_support.h"
#include "tokenfields.h"
#include "vexor/module_loader.h"

using gui_testing::Choose;
using gui_testing::Click;
using gui_testing::CManagerTest;
using shell_testing::FunctionCodes;
using shell_testing::kErrorStyle;
using shell_testing::kInfoStyle;
using shell_testing::kQuestionStyle;
using testing::Contains;
using testing::Not;

namespace {

// Compared with the codes that FunctionCodes() returns, and here only to show that such a request
// is absent. A value that does not match the protocol would let those checks pass without testing
// anything.
const uint32_t kInitToken = 10;
const char* const kFirst = "DE5100000001";
const char* const kSecond = "DE5100000002";
const char* const kPasswordPrompt = "Please enter the user password";
const char* const kPasswordCaption = "User password required";
const char* const kInitializeQuestion =
    "This device has not been initialized yet.\nInitialization is the process of configuring the PKCS11 "
    "functionality of the device and allows you to select the Admin and User passwords.\nDo you want to initialize "
    "it now?";

// Takes the fixture's default device and changes one field, so a test that uses it differs from
// the ordinary case in nothing but the missing initialisation.
devsim::DeviceSpec Uninitialised(const std::string& serial) {
  devsim::DeviceSpec device = CManagerTest::Device(serial);
  device.initialised = false;
  return device;
}

class Readiness : public CManagerTest {
 protected:
  // Reads the text shown in the choice control, not the window's own record of the device, so the
  // checks cover what the user sees.
  std::string SelectedSerial() { return std::string(Window().m_deviceChoice->GetStringSelection().utf8_str()); }
  // Fills the initialisation dialog and presses OK.
  static std::function<void(CInitializeDlg&)> Fill(const wxString& label, const wxString& admin, const wxString& user) {
    // Captured by value: the dialog opens after Fill() has returned, when the temporary strings
    // passed to it may be gone.
    return [=](CInitializeDlg& dialog) {
      dialog.m_labelCtrl->SetValue(label);
      dialog.m_soPasswordCtrl->SetValue(admin);
      dialog.m_userPasswordCtrl->SetValue(user);
      Click(&dialog, wxID_OK);
    };
  }
};

// The password is cached together with the serial it was proven on. Four calls follow with two
// prompts scripted: one for the first device, one cancelled on the second.
TEST_F(Readiness, ThePasswordIsAskedOncePerDevice) {
  StartSimulator({Device(kFirst), Device(kSecond)});
  ASSERT_TRUE(StartApp());
  const std::string pin = Simulator().userPin();
  Dialogs().Password(kPasswordPrompt, kPasswordCaption, pin);
  EXPECT_EQ(Window().GetUserPassword(&Window()), pin);
  EXPECT_EQ(Window().GetUserPassword(&Window()), pin);  // no prompt, no module call
  EXPECT_EQ(Window().m_userSerial, kFirst);

  // Another device asks again; a cancelled prompt keeps what was proven.
  Choose(Window().m_deviceChoice, 1);
  // The right password is scripted together with Cancel, so the empty result can only come from
  // the cancelling and not from a failed login.
  Dialogs().Password(kPasswordPrompt, kPasswordCaption, pin, wxID_CANCEL);
  EXPECT_EQ(Window().GetUserPassword(&Window()), "");
  Choose(Window().m_deviceChoice, 0);
  // No prompt is scripted for this call: the entry for the first device must have outlived the
  // cancelled prompt on the second.
  EXPECT_EQ(Window().GetUserPassword(&Window()), pin);
  EXPECT_EQ(Dialogs().Seen(), 2);
}

// A login that fails on the second device must leave the entry of the first one whole.
TEST_F(Readiness, AWrongPasswordIsRefusedAndTheCacheKept) {
  StartSimulator({Device(kFirst), Device(kSecond)});
  ASSERT_TRUE(StartApp());
  const std::string pin = Simulator().userPin();
  Dialogs().Password(kPasswordPrompt, kPasswordCaption, pin);
  ASSERT_EQ(Window().GetUserPassword(&Window()), pin);

  Choose(Window().m_deviceChoice, 1);
  Dialogs()
      .Password(kPasswordPrompt, kPasswordCaption, "wrong-pin")
      .Message("Vexor Login failed.", "Error", kErrorStyle);
  EXPECT_EQ(Window().GetUserPassword(&Window()), "");
  // Password and serial are checked as a pair. If a refused login replaced just one of them, a
  // password would be kept under a device it was not proven on.
  EXPECT_EQ(Window().m_userPassword, pin);
  EXPECT_EQ(Window().m_userSerial, kFirst);
  // 0xa0 is CKR_PIN_INCORRECT, so the login was refused because of the password and not for some
  // other reason.
  EXPECT_THAT(LogText(), testing::HasSubstr("(W): Login failed: 0xa0\n"));
}

// Unlike a cancelled prompt, a call with no device selected clears the cache, so the same device
// has to prove its password again when it returns.
TEST_F(Readiness, WithoutADeviceThePasswordIsWiped) {
  StartSimulator({Device(kFirst)});
  ASSERT_TRUE(StartApp());
  const std::string pin = Simulator().userPin();
  Dialogs().Password(kPasswordPrompt, kPasswordCaption, pin);
  ASSERT_EQ(Window().GetUserPassword(&Window()), pin);

  Simulator().unplug(kFirst);
  // Refreshed by hand, so that the choice is already empty when the password is asked for.
  Window().DoDeviceRefresh();
  Dialogs().Message("No device selected.", "Error", kErrorStyle);
  EXPECT_EQ(Window().GetUserPassword(&Window()), "");
  EXPECT_TRUE(Window().m_userPassword.empty());

  // Back again, the password is asked again.
  Simulator().replug(kFirst);
  Window().DoDeviceRefresh();
  Dialogs().Password(kPasswordPrompt, kPasswordCaption, pin);
  EXPECT_EQ(Window().GetUserPassword(&Window()), pin);
}

// The simulator runs without devices, so the module itself is there and just the list is empty.
// The message differs from the "No device selected." that GetUserPassword() shows.
TEST_F(Readiness, NoDeviceToInitialise) {
  StartSimulator({});
  ASSERT_TRUE(StartApp());
  Dialogs().Message("No devices detected", "Error", kErrorStyle);
  EXPECT_FALSE(Window().isInitialized());
}

TEST_F(Readiness, AnInitialisedDevicePassesWithoutQuestion) {
  StartSimulator({Device(kFirst)});
  ASSERT_TRUE(StartApp());
  EXPECT_TRUE(Window().isInitialized());
}

// Follows one initialisation from the question to a login with the new password. The second device
// is used because a fall back to the first entry would then show up, both in the selection and in
// the first device's log.
TEST_F(Readiness, TheChosenDeviceIsInitialisedAndStaysChosen) {
  StartSimulator({Device(kFirst), Uninitialised(kSecond)});
  ASSERT_TRUE(StartApp());
  Choose(Window().m_deviceChoice, 1);
  // A copy, because the refresh after the initialisation lists the tokens again while the dialog
  // step still compares against the old values.
  const CK_TOKEN_INFO before = Window().m_tokens[1];
  Dialogs()
      .Message(kInitializeQuestion, "Initialize the device", kQuestionStyle, wxID_YES)
      .Run<CInitializeDlg>([&](CInitializeDlg& dialog) {
        EXPECT_EQ(dialog.GetTitle(), "Initialize the device");
        EXPECT_EQ(dialog.m_minPasswordLength, before.ulMinPinLen);
        // The label the dialog proposes. It is overwritten below with another text, so the label
        // read back later proves that the typed one reached the device.
        EXPECT_EQ(dialog.m_labelCtrl->GetValue(), "HSM1");
        Fill("Second one", "87654321", "654321")(dialog);
      })
      .Message("Device Initialized.", "Success", kInfoStyle);
  // Drops the requests made during start-up; what the log holds afterwards was caused by the
  // initialisation and its refresh.
  Simulator().clearLogs(kFirst);
  EXPECT_TRUE(Window().isInitialized());

  // The refresh listed both again; the command goes on with the device chosen.
  ASSERT_EQ(Window().m_tokens.size(), 2u);
  EXPECT_EQ(SelectedSerial(), kSecond);
  // PKCS #11 keeps two flags because there are two steps: initialising the token sets this one,
  // setting the user PIN sets the next.
  EXPECT_TRUE(Window().m_tokens[1].flags & CKF_TOKEN_INITIALIZED);
  EXPECT_TRUE(Window().m_tokens[1].flags & CKF_USER_PIN_INITIALIZED);
  // A token label is a field of 32 bytes padded with blanks and without a terminating null, so
  // exactly the 10 characters of "Second one" are compared.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Window().m_tokens[1].label), 10), "Second one");
  EXPECT_THAT(FunctionCodes(Simulator(), kFirst), Not(Contains(kInitToken)));

  // The new user password opens a user login on it.
  Dialogs().Password(kPasswordPrompt, kPasswordCaption, "654321");
  EXPECT_EQ(Window().GetUserPassword(&Window()), "654321");
}

TEST_F(Readiness, DecliningTheQuestionTouchesNothing) {
  StartSimulator({Uninitialised(kFirst)});
  ASSERT_TRUE(StartApp());
  // Cleared after the start, so the empty log below means that asking and declining sent no
  // request at all, not even a read.
  Simulator().clearLogs(kFirst);
  Dialogs().Message(kInitializeQuestion, "Initialize the device", kQuestionStyle, wxID_NO);
  EXPECT_FALSE(Window().isInitialized());
  EXPECT_TRUE(Simulator().requests(kFirst).empty());
}

TEST_F(Readiness, ACancelledInitialisationSendsNoInitialisation) {
  StartSimulator({Uninitialised(kFirst)});
  ASSERT_TRUE(StartApp());
  Simulator().clearLogs(kFirst);
  Dialogs()
      .Message(kInitializeQuestion, "Initialize the device", kQuestionStyle, wxID_YES)
      .Run<CInitializeDlg>([](CInitializeDlg& dialog) { Click(&dialog, wxID_CANCEL); });
  EXPECT_FALSE(Window().isInitialized());
  // Weaker than in the declined case: after a Yes other requests may reach the device, but not the
  // one that initialises it.
  EXPECT_THAT(FunctionCodes(Simulator(), kFirst), Not(Contains(kInitToken)));
  // at() throws on an empty list, which fails the test instead of reading past the end.
  EXPECT_FALSE(Window().m_tokens.at(0).flags & CKF_TOKEN_INITIALIZED);
}

// Initialising and setting the user password are separate steps. Here the first works and the
// second fails with a2, CKR_PIN_LEN_RANGE; the gate still passes, and the two flags below show how
// far it got.
TEST_F(Readiness, AUserPasswordTheDeviceRefusesStillCountsAsInitialised) {
  StartSimulator({Uninitialised(kFirst)});
  ASSERT_TRUE(StartApp());
  const wxString tooLong(wxUniChar('u'), 300);  // the user field has no limit; the device has one
  Dialogs()
      .Message(kInitializeQuestion, "Initialize the device", kQuestionStyle, wxID_YES)
      .Run<CInitializeDlg>(Fill("HSM1", "87654321", tooLong))
      .Message("Failed to set user password, code a2", "Error", kErrorStyle);
  EXPECT_TRUE(Window().isInitialized());
  EXPECT_TRUE(Window().m_tokens.at(0).flags & CKF_TOKEN_INITIALIZED);
  EXPECT_FALSE(Window().m_tokens.at(0).flags & CKF_USER_PIN_INITIALIZED);
}

// The device is chosen by its slot, but what a slot holds can change while the dialog is open.
// Slot 1 goes from DE5100000002 to DE5100000001, so an initialisation by slot number alone would
// hit a device already in use.
TEST_F(Readiness, AfterAReplugTheDeviceInThatSlotIsNotWiped) {
  StartSimulator({Device(kFirst), Uninitialised(kSecond)});
  ASSERT_TRUE(StartApp());
  Choose(Window().m_deviceChoice, 1);  // slot 1
  Dialogs()
      .Message(kInitializeQuestion, "Initialize the device", kQuestionStyle, wxID_YES)
      .Run<CInitializeDlg>([&](CInitializeDlg& dialog) {
        // Meanwhile the device goes and another comes, listed first: slot 1
        // now holds the first device.
        Simulator().unplug(kSecond);
        Simulator().plug(Uninitialised("DE5100000000"));
        // Cleared inside the dialog step, so that just the requests sent after the swap count.
        Simulator().clearLogs(kFirst);
        Fill("HSM1", "87654321", "654321")(dialog);
      })
      .Message("The device has changed since the last refresh - please refresh the device list and try again.", "Error",
               kErrorStyle);
  EXPECT_FALSE(Window().isInitialized());
  EXPECT_THAT(FunctionCodes(Simulator(), kFirst), Not(Contains(kInitToken)));
  EXPECT_THAT(FunctionCodes(Simulator(), "DE5100000000"), Not(Contains(kInitToken)));
  // The refused attempt has refreshed the list as well: the new device and the first one, without
  // the unplugged one.
  ASSERT_EQ(Window().m_deviceChoice->GetCount(), 2u);
  EXPECT_EQ(Window().m_deviceChoice->GetString(0), "DE5100000000");
  EXPECT_EQ(SelectedSerial(), "DE5100000000");  // the device chosen is gone
}

// Within major version 1 the minor must be at least 5: 1.0 and 1.4 are refused, 1.5 passes. Since
// 0.9 passes too, the rule is not a plain "1.5 or later" comparison.
TEST_F(Readiness, BackupNeedsFirmwareFromOnePointFive) {
  StartSimulator({Device(kFirst)});
  ASSERT_TRUE(StartApp());
  struct Case {
    int major, minor;
    bool allowed;
  };
  for (const Case& c : {Case{1, 4, false}, Case{1, 0, false}, Case{1, 5, true}, Case{0, 9, true}, Case{2, 3, true}}) {
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
    // A copy of the listed token with another version, so each case starts from the same data and
    // the window's list stays as it was.
    CK_TOKEN_INFO token = Window().m_tokens.at(0);
    token.firmwareVersion = {static_cast<CK_BYTE>(c.major), static_cast<CK_BYTE>(c.minor)};
    if (!c.allowed)
      Dialogs().Message("A firmware update is required - please update the device firmware and try again.", "Error",
                        kErrorStyle);
    EXPECT_EQ(bCheckFWVersion(&Window(), token), c.allowed);
    // Checked in every round, so a message that was not shown is reported for its own version and
    // cannot be used up by a later case.
    EXPECT_EQ(Dialogs().Remaining(), 0u);
  }
  // Without the vendor functions: refused, without a message.
  const uint8_t flag = gs_vexorFunctions.flag;
  gs_vexorFunctions.flag = 0;
  CK_TOKEN_INFO token = Window().m_tokens.at(0);
  EXPECT_FALSE(bCheckFWVersion(&Window(), token));
  gs_vexorFunctions.flag = flag;
}

}  // namespace

// The FIDO2 dialog, opened from the main window's Tools menu, on simulated
// keys (tests/fidosim) behind the real libfido2. What a key holds afterwards
// is proven by libfido2 itself, and the stand-in's counters tell whether a
// key was contacted at all.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <string>
#include <vector>

#include "changepassworddlg.h"
#include "fido2settings.h"
#include "fido_key.h"
#include "fidosim.h"
#include "gui_testing.h"
#include "mainwindow.h"
#include "proto_message.h"

namespace {

using namespace gui_testing;
using fidosim_testing::provePin;

const long kErrorStyle = wxOK | wxCENTRE | wxICON_EXCLAMATION;
const long kSuccessStyle = wxOK | wxCENTRE | wxICON_INFORMATION;

// The dialog's buttons.
const int kSetPin = 10015;
// The answer table switches on these ids as well as clicking them, so each of the three must keep
// its own value.
const int kChangePin = 10001;
const int kReset = 10016;

// The device protocol's function code of C_GetTokenInfo.
const uint32_t kGetTokenInfo = 34;

const char kPinPrompt[] = "Please enter the Authenticator PIN";
const char kPinCaption[] = "Authenticator PIN required";
const char kResetQuestion[] =
    "All registered account data and the authenticator PIN will be cleared. \nFor Calderix devices, press the "
    "authenticator button and click Yes to continue. Other FIDO2 devices may require the device to be unplugged and "
    "re-inserted.";

// Four letters, eight bytes in UTF-8; three letters, six bytes.
const char kUmlautPin[] = "\xc3\xa4\xc3\xb6\xc3\xbc\xc3\x9f";
// Six bytes would pass a minimum of four counted in bytes, so this PIN is refused only if letters
// are counted.
const char kThreeUmlauts[] = "\xc3\xa4\xc3\xb6\xc3\xbc";

// The outcome box of one command.
struct TBox {
  // Compared with the box's message as a whole, so it holds the full sentence with its
  // punctuation.
  std::string text;
  // Chooses caption and icon together: true expects an empty caption and the information icon,
  // false the caption "Error" and the exclamation icon.
  bool bSuccess;
};

TBox Failure(const std::string& text) { return {text, false}; }
TBox Success(const std::string& text) { return {text, true}; }

class Fido2Dialog : public CManagerTest {
 protected:
  void SetUp() override {
    CManagerTest::SetUp();
    // Keys as the environment gives them (none), then one.
    ASSERT_EQ(fidosim_control("clear"), 0);
    // A test that needs another number of keys sends its own "keys=" line later, which replaces
    // this one.
    ASSERT_EQ(fidosim_control("keys=1"), 0);
  }

  // The manager without any HSM: the FIDO2 command needs none.
  void Start() {
    StartSimulator({});
    ASSERT_TRUE(StartApp());
  }

  // A refused line ends only this helper, as ASSERT_EQ returns from the function it stands in: the
  // lines after it are not applied, but the calling test runs on, marked as failed.
  static void Control(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) ASSERT_EQ(fidosim_control(line.c_str()), 0) << line;
  }

  // Opens the dialog from the Tools menu, presses `button`, and closes it
  // with OK once the command's own dialogs (scripted after this call) ran.
  CDialogScript& Press(int button) {
    // Nothing is pressed yet: this only queues the step, which runs when SendMenu opens the
    // dialog. `button` is therefore captured by value. The script is returned so that the caller
    // can append the command's own dialogs in the order they appear.
    return Dialogs().Run<CFIDO2SettingsDlg>([button](CFIDO2SettingsDlg& dialog) {
      Click(&dialog, button);
      Click(&dialog, wxID_OK);
    });
  }

  // Queues the outcome box, so it must be called after the command's prompts are scripted and
  // before SendMenu. Failure("No devices found.") becomes a box with that text, the caption
  // "Error" and kErrorStyle.
  void Expect(const TBox& box) {
    Dialogs().Message(box.text, box.bSuccess ? "" : "Error", box.bSuccess ? kSuccessStyle : kErrorStyle);
  }

  // The prompt is scripted whatever the outcome, "No devices found." included: the dialog has to
  // ask for the PIN before it reports anything about the key.
  void SetPin(const wxString& pin, const TBox& box) {
    Press(kSetPin).Password(kPinPrompt, kPinCaption, pin);
    Expect(box);
    // Comes last, because the dialogs are answered from the script while this command runs.
    SendMenu(&Window(), ID_FIDO_MI);
  }

  // The new PIN goes into both the new and the confirm field, so a mismatch between them is not
  // covered here. Both strings are captured by value, since the step runs only once the menu
  // command opens the dialog.
  void ChangePin(const wxString& current, const wxString& next, const TBox& box) {
    Press(kChangePin).Run<ChangePasswordDlg>([current, next](ChangePasswordDlg& dialog) {
      EXPECT_EQ(dialog.GetTitle(), "Change Authenticator PIN");
      EXPECT_EQ(dialog.m_message->GetLabel(), "Change the Authenticator PIN. The existing PIN is required.");
      EXPECT_EQ(dialog.m_currentLabel->GetLabel(), "Current PIN:");
      EXPECT_EQ(dialog.m_newLabel->GetLabel(), "New PIN:");
      EXPECT_EQ(dialog.m_confirmLabel->GetLabel(), "Confirm new PIN:");
      EXPECT_EQ(dialog.m_minLength, 4u);
      EXPECT_EQ(dialog.m_maxLength, 64u);
      dialog.m_currentPassword->SetValue(current);
      dialog.m_newPassword->SetValue(next);
      dialog.m_confirmPassword->SetValue(next);
      Click(&dialog, wxID_OK);
    });
    Expect(box);
    SendMenu(&Window(), ID_FIDO_MI);
  }

  // Yes in the question box does not press the key's own button; that is set beforehand with the
  // control line "button=1" or "button=0".
  void Reset(const TBox& box) {
    Press(kReset).Message(kResetQuestion, "Confirm reset", wxYES_NO | wxCENTRE, wxID_YES);
    Expect(box);
    SendMenu(&Window(), ID_FIDO_MI);
  }

  // Returns a copy, so a test can keep one from before a command and compare it with a later one.
  static fidosim_counters_t Counters() { return fidosim_counters(); }
};

TEST_F(Fido2Dialog, SetPinMakesItTheKeysPin) {
  Start();
  SetPin("1234", Success("PIN set successful"));
  // Read before provePin, which contacts the key itself and could add to the counts.
  fidosim_counters_t counters = Counters();
  EXPECT_EQ(counters.opens, 1u);
  EXPECT_EQ(counters.closes, 1u);
  EXPECT_EQ(provePin("1234"), FIDO_OK);
  // A wrong PIN has to fail, or the success above would prove nothing.
  EXPECT_EQ(provePin("4321"), FIDO_ERR_PIN_INVALID);
}

TEST_F(Fido2Dialog, FourNonAsciiLettersAreLongEnough) {
  Start();
  SetPin(wxString::FromUTF8(kUmlautPin), Success("PIN set successful"));
  // The key is asked with the raw UTF-8 bytes, so this also shows that the dialog passed the text
  // on in that encoding.
  EXPECT_EQ(provePin(kUmlautPin), FIDO_OK);
}

TEST_F(Fido2Dialog, PinTooShortLeavesTheKeyUntouched) {
  Start();
  // Three ASCII letters, three letters in six bytes, and an empty PIN: each is below four letters.
  for (const wxString& pin : {wxString("123"), wxString::FromUTF8(kThreeUmlauts), wxString()}) {
    Press(kSetPin).Password(kPinPrompt, kPinCaption, pin).Message("PIN too short", "Error", kErrorStyle);
    SendMenu(&Window(), ID_FIDO_MI);
  }
  fidosim_counters_t counters = Counters();
  EXPECT_EQ(counters.commands, 0u);
  EXPECT_EQ(counters.opens, 0u);
  EXPECT_FALSE(fidosim_testing::hasPin());
}

TEST_F(Fido2Dialog, SetPinOverAnExistingPinIsRefused) {
  Start();
  SetPin("1234", Success("PIN set successful"));
  // The key refuses this by itself, without a forced status, and the check below shows that the
  // first PIN survived.
  SetPin("5678", Failure("PIN set failed - PIN has already been set."));
  EXPECT_EQ(provePin("1234"), FIDO_OK);
}

TEST_F(Fido2Dialog, ChangePinWithTheCurrentPin) {
  ASSERT_EQ(fidosim_testing::setPin("1234"), FIDO_OK);
  Start();
  // A space and a non-ASCII letter in the new PIN must reach the key unchanged.
  ChangePin("1234", wxString::FromUTF8("new PIN \xc3\xa4"), Success("PIN change successful"));
  EXPECT_EQ(provePin("new PIN \xc3\xa4"), FIDO_OK);
  EXPECT_EQ(provePin("1234"), FIDO_ERR_PIN_INVALID);
}

TEST_F(Fido2Dialog, WrongCurrentPinGetsTheGeneralMessage) {
  ASSERT_EQ(fidosim_testing::setPin("1234"), FIDO_OK);
  Start();
  // Only 0x33 gets the "incorrect old PIN" text, as the ChangeAuthInvalid row shows; 0x31 shares
  // the general message with 0x37.
  ChangePin("9999", "5678", Failure("PIN change failed."));  // the key answers 0x31
  // One wrong try takes the counter from 8 to 7. It is read before the provePin below, because a
  // correct PIN restores the count.
  EXPECT_EQ(fidosim_testing::pinRetries(), 7);
  EXPECT_EQ(provePin("1234"), FIDO_OK);
}

TEST_F(Fido2Dialog, ResetWithTheButtonClearsThePin) {
  ASSERT_EQ(fidosim_testing::setPin("1234"), FIDO_OK);
  Control({"button=1"});
  Start();
  Reset(Success("Reset successful"));
  EXPECT_FALSE(fidosim_testing::hasPin());
}

// Every row of the dialog's message table that a key's answer decides.
struct TAnswerCase {
  // Becomes part of the test's name, so it must be unique among the rows and made of letters,
  // digits or underscores.
  const char* name;
  std::vector<std::string> controls;  // applied before the command
  // One of kSetPin, kChangePin and kReset; the test's switch has no default, so another value
  // would run no command and check no box.
  int command;
  TBox box;
};

class Fido2Answers : public Fido2Dialog, public ::testing::WithParamInterface<TAnswerCase> {};

TEST_P(Fido2Answers, EachAnswerHasItsMessage) {
  const TAnswerCase& c = GetParam();
  if (c.command == kChangePin) {
    // Done before the controls are applied: with "keys=0" or a forced status in place, setting the
    // PIN here could fail. The other commands start from a key without a PIN.
    ASSERT_EQ(fidosim_testing::setPin("1234"), FIDO_OK);
  }
  Control(c.controls);
  const fidosim_counters_t before = Counters();
  Start();
  switch (c.command) {
    case kSetPin:
      SetPin("1234", c.box);
      break;
    case kChangePin:
      ChangePin("1234", "5678", c.box);
      break;
    case kReset:
      Reset(c.box);
      break;
  }
  // Whatever the answer, a key that was opened was closed again.
  const fidosim_counters_t after = Counters();
  // Differences are compared, so what setPin did above does not count. With no key, both sides are
  // 0.
  EXPECT_EQ(after.opens - before.opens, after.closes - before.closes);
}

// The rows follow a command's progress: no key found, opening refused, a key of the wrong kind,
// then the status it answers. The same status can give different texts, as 0x33 does for setting
// and for changing the PIN.
INSTANTIATE_TEST_SUITE_P(
    Table, Fido2Answers,
    ::testing::Values(
        TAnswerCase{"NoKeySet", {"keys=0"}, kSetPin, Failure("No devices found.")},
        TAnswerCase{"NoKeyChange", {"keys=0"}, kChangePin, Failure("No devices found.")},
        TAnswerCase{"NoKeyReset", {"keys=0"}, kReset, Failure("No devices found.")},
        TAnswerCase{"OpenRefused", {"refuse-open=1"}, kSetPin, Failure("Failed to open device connection.")},
        TAnswerCase{"ProtocolOne", {"protocol=1"}, kSetPin, Failure("Not a FIDO2 Authenticator.")},
        TAnswerCase{"NoCbor", {"capabilities=0x01"}, kReset, Failure("Not a compatible FIDO2 Authenticator.")},
        TAnswerCase{"SetAuthInvalid", {"status=0x33"}, kSetPin, Failure("PIN set failed - PIN has already been set.")},
        TAnswerCase{"SetOther", {"status=0x37"}, kSetPin, Failure("PIN set failed.")},
        TAnswerCase{"ChangeAuthInvalid", {"status=0x33"}, kChangePin, Failure("PIN change failed - incorrect old PIN.")},
        TAnswerCase{"ChangeOther", {"status=0x37"}, kChangePin, Failure("PIN change failed.")},
        TAnswerCase{"ResetButtonNotPressed", {"button=0"}, kReset,
                    Failure("Device reset failed - button was not pressed.")},
        TAnswerCase{"ResetOther", {"button=1", "status=0x30"}, kReset, Failure("Device reset failed.")}),
    [](const ::testing::TestParamInfo<TAnswerCase>& info) { return info.param.name; });

TEST_F(Fido2Dialog, WithTwoKeysOnlyTheFirstChanges) {
  Control({"keys=2"});
  Start();
  SetPin("1234", Success("PIN set successful"));
  EXPECT_EQ(provePin("1234", "fidosim:0"), FIDO_OK);
  // Without this check, a command sent to both keys would pass unnoticed.
  EXPECT_FALSE(fidosim_testing::hasPin("fidosim:1"));
}

TEST_F(Fido2Dialog, CancelledCommandsDoNothing) {
  ASSERT_EQ(fidosim_testing::setPin("1234"), FIDO_OK);
  // With the button pressed, a reset sent in spite of the No would go through and clear the PIN,
  // which the last check would notice.
  Control({"button=1"});
  const fidosim_counters_t before = Counters();
  Start();
  // No outcome box is scripted after any of the three cancelled steps, as a cancelled command
  // shows none.
  Press(kSetPin).Password(kPinPrompt, kPinCaption, "5678", wxID_CANCEL);
  SendMenu(&Window(), ID_FIDO_MI);
  Press(kChangePin).Run<ChangePasswordDlg>([](ChangePasswordDlg& dialog) { Click(&dialog, wxID_CANCEL); });
  SendMenu(&Window(), ID_FIDO_MI);
  Press(kReset).Message(kResetQuestion, "Confirm reset", wxYES_NO | wxCENTRE, wxID_NO);
  SendMenu(&Window(), ID_FIDO_MI);
  EXPECT_EQ(Counters().commands, before.commands);
  EXPECT_EQ(provePin("1234"), FIDO_OK);
}

TEST_F(Fido2Dialog, CommandsFollowOneAnotherInOneDialog) {
  Control({"button=1"});
  Start();
  Dialogs()
      .Run<CFIDO2SettingsDlg>([](CFIDO2SettingsDlg& dialog) {
        Click(&dialog, kSetPin);
        Click(&dialog, kReset);
        // Succeeds only because the reset cleared "1111"; over an existing PIN the answer would be
        // that it has already been set.
        Click(&dialog, kSetPin);
        Click(&dialog, wxID_OK);
      })
      .Password(kPinPrompt, kPinCaption, "1111")
      .Message("PIN set successful", "", kSuccessStyle)
      .Message(kResetQuestion, "Confirm reset", wxYES_NO | wxCENTRE, wxID_YES)
      .Message("Reset successful", "", kSuccessStyle)
      .Password(kPinPrompt, kPinCaption, "2222")
      .Message("PIN set successful", "", kSuccessStyle);
  SendMenu(&Window(), ID_FIDO_MI);
  EXPECT_EQ(provePin("2222"), FIDO_OK);
  fidosim_counters_t counters = Counters();
  EXPECT_EQ(counters.opens, counters.closes);
}

// No module at all: the command needs none.
TEST_F(Fido2Dialog, WorksWithoutAModule) {
  setenv("VEXOR_LIBRARY", "/nonexistent/libvexor.so", 1);
  Start();
  // Removed at once so that later tests in this process do not inherit it. It runs even if Start
  // fails, since a failed assertion there returns only from Start.
  unsetenv("VEXOR_LIBRARY");
  SetPin("1234", Success("PIN set successful"));
  EXPECT_EQ(provePin("1234"), FIDO_OK);
}

// A device whose token cannot be read: the device page names the first key,
// found through the same listing as the dialog's.
TEST_F(Fido2Dialog, TheDevicePageNamesTheFirstKey) {
  Control({"keys=2", "products=First Key|Second Key"});
  const char serial[] = "DE5100000001";
  // Start() is not used here, because it runs the simulator without any device.
  StartSimulator({Device(serial)});
  ASSERT_TRUE(StartApp());
  // The next refresh's C_GetTokenInfo is refused; its other requests succeed.
  Simulator().clearLogs(serial);
  // A rehearsal: its logged requests show how many come before C_GetTokenInfo. The refresh below
  // is expected to send the same sequence.
  Window().DoDeviceRefresh();
  std::vector<std::vector<uint8_t>> answers;
  // Builds one CKR_OK for each request ahead of C_GetTokenInfo. If two come first, the answers are
  // CKR_OK, CKR_OK, CKR_DEVICE_ERROR, and the error meets the third request.
  for (const devsim::Message& request : Simulator().requests(serial)) {
    if (request.function() == kGetTokenInfo) break;
    answers.push_back(devsim::ProtoWriter().varint(1, CKR_OK).data());
  }
  answers.push_back(devsim::ProtoWriter().varint(1, CKR_DEVICE_ERROR).data());
  Simulator().answerNextWith(serial, answers);
  Window().DoDeviceRefresh();
  EXPECT_NE(PageText().find("Found a FIDO security key: First Key"), std::string::npos) << PageText();
  EXPECT_EQ(PageText().find("Second Key"), std::string::npos) << PageText();
}

}  // namespace

// The device settings dialog, opened with the main window's settings button
// on simulated devices: the policy it shows, the limit boxes, Save.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "gui_testing.h"
#include "hsmsettingsdlg.h"
#include "mainwindow.h"
#include "settings_test_support.h"
#include "vexor/module_loader.h"

using gui_testing::Choose;
using gui_testing::Click;
using gui_testing::CManagerTest;
using gui_testing::Screenshot;
using namespace settings_testing;
using testing::ContainsRegex;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

namespace {

// StartSimulator numbers the slots in the order the devices are given, so in the test with two
// devices this one is slot 0 and kSecond is slot 1.
const char* const kFirst = "DE5100000001";
const char* const kSecond = "DE5100000002";
const char* const kAdminPrompt = "Please enter the admin (SO) password to change settings";
const char* const kAdminPromptCaption = "Enter Password";
// An option bit with no box of its own among those checked below. The tests store it in the device
// to see that Save hands back bits the dialog cannot show.
const uint16_t kReservedBit = 0x0008;

// The dialog is modal, so its events are scripted beforehand: a test sets the device's policy,
// clears the request log, and passes OpenSettings a lambda that works the controls while the
// dialog is up. Once the dialog has ended, the test looks at what reached the device (RequestsOf),
// what the device now holds (ReadPolicy, TokenInfo) and what the window shows. Clearing the log
// late matters, because start-up and the setup writes send requests too.
class DeviceSettings : public CManagerTest {
 protected:
  // The settings button of the main window; `act` gets the dialog once it
  // is on the screen and must end it.
  void OpenSettings(std::function<void(CVEXORSettings&)> act) {
    // Queued before the click, because the click does not return until the modal dialog has ended.
    Dialogs().Run<CVEXORSettings>(std::move(act));
    Click(Window().m_settingsButton);
    // A scripted dialog still waiting here means that the command ended before showing it.
    EXPECT_EQ(Dialogs().Remaining(), 0u);
  }
  // A user password proven on the selected device, as a key command leaves it.
  void CachePassword(const std::string& serial) {
    // The password is stored together with the serial of the device it was proven on, so both
    // fields have to be set.
    Window().m_userPassword = Simulator().userPin();
    Window().m_userSerial = serial;
  }
  // Save with the admin password, as typed into its prompt, and the error
  // box it brings, if any.
  void Save(CVEXORSettings& dialog, const std::string& password, const char* error = nullptr) {
    // The prompt and the error box are queued in the order they appear, since both come up inside
    // the click on OK. A null error means that no box is expected.
    Dialogs().Password(kAdminPrompt, kAdminPromptCaption, password);
    if (error) Dialogs().Message(error, "Error", kErrorStyle);
    Click(&dialog, wxID_OK);
  }
};

TEST_F(DeviceSettings, ShowsThePolicyTheDeviceHolds) {
  StartSimulator({Device(kFirst)});
  ASSERT_TRUE(StartApp());
  // The arguments are slot, user login limit, admin login limit, session timeout in minutes and
  // option word, as the checks of 5, 7 and 15 below confirm.
  WritePolicy(0, 5, 7, 15, VEXOR_OPTION_FIDO2 | kReservedBit);
  CachePassword(kFirst);
  Simulator().clearLogs(kFirst);

  OpenSettings([&](CVEXORSettings& dialog) {
    EXPECT_EQ(dialog.GetTitle(), "Device Settings");
    EXPECT_EQ(dialog.m_slotId, 0u);
    // The simulator's lengths, 4 and 255, at the nearest bounds.
    EXPECT_EQ(dialog.m_minPasswordLengthSpin->GetValue(), 6);
    EXPECT_EQ(dialog.m_maxPasswordLengthSpin->GetValue(), 32);
    EXPECT_EQ(dialog.m_lockUserPinSpin->GetValue(), 5);
    EXPECT_EQ(dialog.m_adminPinLockSpin->GetValue(), 7);
    EXPECT_EQ(dialog.m_closeSessionsSpin->GetValue(), 15);
    // The three limit boxes follow from the numbers: 5, 7 and 15 are not zero, so they are ticked.
    // Zero stands for a limit that is off.
    EXPECT_TRUE(dialog.m_lockUserPinCheckbox->IsChecked());
    EXPECT_TRUE(dialog.m_adminPinLockCheckbox->IsChecked());
    EXPECT_TRUE(dialog.m_closeSessionsCheckbox->IsChecked());
    EXPECT_FALSE(dialog.m_buttonPressCheckbox->IsChecked());
    EXPECT_TRUE(dialog.m_enableFido2Checkbox->IsChecked());
    EXPECT_FALSE(dialog.m_enableFidoCheckbox->IsChecked());
    EXPECT_TRUE(dialog.m_bConfigRead);
    // The word is kept as read, with the reserved bit that no box shows. Save needs it from here
    // to send it back.
    EXPECT_EQ(dialog.m_config.bitOptions, VEXOR_OPTION_FIDO2 | kReservedBit);
    Screenshot(&dialog, "settings filled");
    Click(&dialog, wxID_CANCEL);
  });
  // Opening reads the policy; Cancel sends nothing.
  EXPECT_THAT(FunctionCodes(Simulator(), kFirst), testing::Contains(kGetTokenConfig));
  EXPECT_THAT(RequestsOf(Simulator(), kFirst, kPolicySetters), IsEmpty());
  // The password the settings may change is asked again by the next command.
  EXPECT_TRUE(Window().m_userPassword.empty());
  // Opening the dialog wipes the password but leaves the serial in place.
  EXPECT_EQ(Window().m_userSerial, kFirst);
  // The page shows the 4 that the device reports, not the 6 to which the spin control had to raise
  // it.
  EXPECT_THAT(PageText(), ContainsRegex("Minimum PIN length:[[:space:]]*4"));
}

TEST_F(DeviceSettings, ItsControlsAsTheyAreLaidOut) {
  StartSimulator({Device(kFirst)});
  ASSERT_TRUE(StartApp());
  OpenSettings([&](CVEXORSettings& dialog) {
    struct Spin {
      wxSpinCtrl* control;
      int id, minimum, maximum;
    };
    // The three limits go down to 0 because 0 means off. The length bounds explain the values seen
    // in the other tests: a device minimum of 4 appears as 6, and a maximum of 255 as 32.
    for (const Spin& spin :
         {Spin{dialog.m_minPasswordLengthSpin, 10008, 6, 32}, Spin{dialog.m_maxPasswordLengthSpin, 10007, 8, 32},
          Spin{dialog.m_adminPinLockSpin, 10004, 0, 100}, Spin{dialog.m_lockUserPinSpin, 10003, 0, 100},
          Spin{dialog.m_closeSessionsSpin, 10006, 0, 60}}) {
      EXPECT_EQ(spin.control->GetId(), spin.id);
      EXPECT_EQ(spin.control->GetMin(), spin.minimum);
      EXPECT_EQ(spin.control->GetMax(), spin.maximum);
    }
    struct Labelled {
      wxWindow* control;
      int id;
      const char* label;
    };
    // Controls without a member used here are looked up by their ID. FindWindow gives null when
    // there is none, hence the null check before the ID and label are read.
    for (const Labelled& c :
         {Labelled{dialog.m_adminPinLockCheckbox, 10005, "Clear token data after wrong admin login count"},
          Labelled{dialog.m_lockUserPinCheckbox, 10001, "Disable user login after wrong user login count"},
          Labelled{dialog.m_closeSessionsCheckbox, 10002, "Automatically close sessions after inactivity (mins)"},
          Labelled{dialog.m_buttonPressCheckbox, 10014, "Require button press for backup and restore"},
          Labelled{dialog.m_changeSuPwButton, 10011, "Change user (SU) password"},
          Labelled{dialog.m_setPasswordButton, 10009, "Set user (SU) password"},
          Labelled{dialog.FindWindow(10012), 10012, "Change admin (SO) password"},
          Labelled{dialog.m_reinitButton, 10010, "Re-Initialize Vexor"},
          Labelled{dialog.m_enableFido2Checkbox, 10015, "Enable FIDO2"},
          Labelled{dialog.m_enableFidoCheckbox, 10016, "Enable FIDO"},
          Labelled{dialog.m_factoryResetButton, 10013, "Perform Factory Reset"},
          Labelled{dialog.FindWindow(wxID_OK), wxID_OK, "&Save"},
          Labelled{dialog.FindWindow(wxID_CANCEL), wxID_CANCEL, "&Cancel"}}) {
      ASSERT_NE(c.control, nullptr) << c.label;
      EXPECT_EQ(c.control->GetId(), c.id);
      EXPECT_EQ(c.control->GetLabel(), c.label);
    }
    EXPECT_EQ(dialog.m_lockUserPinSpin->GetToolTipText(), "User PIN will be locked after this count is reached");
    EXPECT_EQ(dialog.m_enableFido2Checkbox->GetToolTipText(), "This enables the FIDO2 specific interface.");
    EXPECT_EQ(dialog.m_enableFidoCheckbox->GetToolTipText(), "This enables FIDO authenticator features.");
    // Nothing is ever disabled, not even a spin control whose box is unticked.
    for (wxWindow* control :
         {static_cast<wxWindow*>(dialog.m_adminPinLockSpin), static_cast<wxWindow*>(dialog.m_lockUserPinSpin),
          static_cast<wxWindow*>(dialog.m_closeSessionsSpin)})
      EXPECT_TRUE(control->IsEnabled());
    Click(&dialog, wxID_CANCEL);
  });
}

// What a limit box does to its spin control, one click at a time.
struct LimitBoxStep {
  int spinBefore;  // typed into the spin control first
  bool ticked;     // the box after the click
  // A negative number stands for the box's own default, so that one table serves three boxes whose
  // defaults are 10, 3 and 1.
  int spinAfter;
};

// The rule under test: unticking writes 0 to the spin control, and ticking writes the default if
// the control holds 0 and otherwise keeps the number.
TEST_F(DeviceSettings, TheLimitBoxesShareOneRule) {
  StartSimulator({Device(kFirst)});
  ASSERT_TRUE(StartApp());
  Simulator().clearLogs(kFirst);
  OpenSettings([&](CVEXORSettings& dialog) {
    struct Box {
      const char* name;
      wxCheckBox* box;
      wxSpinCtrl* spin;
      int defaultValue;
    };
    // The steps run in order on the same control. For the admin box they give 9 to 0, 0 to 10, 0
    // to 0, 7 to 7 and 12 to 12.
    const LimitBoxStep steps[] = {
        {9, false, 0},   // unticked: off
        {0, true, -1},   // ticked over 0: the default
        {0, false, 0},   // unticked again
        {7, true, 7},    // ticked over a typed value: kept
        {12, true, 12},  // ticked again: kept
    };
    for (const Box& b : {Box{"admin", dialog.m_adminPinLockCheckbox, dialog.m_adminPinLockSpin, 10},
                         Box{"user", dialog.m_lockUserPinCheckbox, dialog.m_lockUserPinSpin, 3},
                         Box{"timeout", dialog.m_closeSessionsCheckbox, dialog.m_closeSessionsSpin, 1}}) {
      for (const LimitBoxStep& step : steps) {
        SCOPED_TRACE(std::string(b.name) + " " + std::to_string(step.spinBefore) + (step.ticked ? " ticked" : ""));
        b.spin->SetValue(step.spinBefore);
        Toggle(b.box, step.ticked);
        EXPECT_EQ(b.spin->GetValue(), step.spinAfter < 0 ? b.defaultValue : step.spinAfter);
      }
    }
    // Each box writes only its own spin control.
    Toggle(dialog.m_adminPinLockCheckbox, false);
    // The last step left 12 in each of the three controls. Unticking the admin box must not
    // disturb the other two.
    EXPECT_EQ(dialog.m_lockUserPinSpin->GetValue(), 12);
    EXPECT_EQ(dialog.m_closeSessionsSpin->GetValue(), 12);
    Click(&dialog, wxID_CANCEL);
  });
  // The boxes change controls in the dialog and nothing else; without Save no setter goes out.
  EXPECT_THAT(RequestsOf(Simulator(), kFirst, kPolicySetters), IsEmpty());
}

TEST_F(DeviceSettings, SaveSendsExactlyWhatChanged) {
  StartSimulator({Device(kFirst)});
  ASSERT_TRUE(StartApp());
  WritePolicy(0, 5, 0, 0, VEXOR_OPTION_FIDO | kReservedBit);
  // These lengths lie within the bounds of the spin controls, so the dialog shows exactly what the
  // device holds and a length request can come only from the edits below.
  WritePasswordLengths(0, 6, 32);
  // The refresh follows the direct writes and precedes clearLogs, so its own requests are not
  // counted.
  Window().DoDeviceRefresh();
  Simulator().clearLogs(kFirst);

  OpenSettings([&](CVEXORSettings& dialog) {
    Toggle(dialog.m_closeSessionsCheckbox, true);
    // Ticking over 0 has just put the default 1 here, and 20 replaces it. Typing first and ticking
    // afterwards works as well, since ticking keeps a number that is not zero.
    dialog.m_closeSessionsSpin->SetValue(20);
    dialog.m_minPasswordLengthSpin->SetValue(8);
    dialog.m_maxPasswordLengthSpin->SetValue(24);
    // wxCheckBox::SetValue sends no click event. That is enough for the option boxes, which have
    // no spin control to bring into line.
    dialog.m_enableFidoCheckbox->SetValue(false);
    dialog.m_buttonPressCheckbox->SetValue(true);
    Save(dialog, Simulator().soPin());
    // A successful Save ends the dialog itself, so this lambda needs no click on Cancel.
    EXPECT_FALSE(dialog.IsModal());
    EXPECT_EQ(dialog.m_tokenInfo.ulMinPinLen, 8u);
    EXPECT_EQ(dialog.m_tokenInfo.ulMaxPinLen, 24u);
  });

  // The timeout, both lengths and the option word with the reserved bit as
  // read; not the unchanged login limits.
  const std::vector<devsim::Message> setters = RequestsOf(Simulator(), kFirst, kPolicySetters);
  // An assertion rather than an expectation, because the lines below index the vector.
  ASSERT_EQ(setters.size(), 3u);
  EXPECT_EQ(setters[0].function(), kSetSessionTimeout);
  // Field 6 carries the new number: the minutes here, the minimum length in the next request,
  // whose maximum is in field 12. The option word sits one level deeper, in field 4 of the message
  // in field 13.
  EXPECT_EQ(setters[0].u(6), 20u);
  EXPECT_EQ(setters[1].function(), kSetPasswordLengths);
  EXPECT_EQ(setters[1].u(6), 8u);
  EXPECT_EQ(setters[1].u(12), 24u);
  EXPECT_EQ(setters[2].function(), kSetBitOptions);
  // Read as FIDO plus the reserved bit; FIDO was unticked and the button box ticked, which leaves
  // the button bit plus the reserved bit.
  EXPECT_EQ(setters[2].sub(13).u(4), VEXOR_OPTION_BUTTON_FOR_BACKUP | kReservedBit);

  const tVEXORConfig policy = ReadPolicy(0);
  EXPECT_EQ(policy.sessionTimeoutMinutes, 20);
  EXPECT_EQ(policy.maxUserLoginFailures, 5);
  EXPECT_EQ(policy.maxSOLoginFailures, 0);
  EXPECT_EQ(policy.bitOptions, VEXOR_OPTION_BUTTON_FOR_BACKUP | kReservedBit);
  EXPECT_EQ(TokenInfo(0).ulMinPinLen, 8u);

  // The page and the window's record show the new lengths at once.
  Screenshot(&Window(), "page after save");
  EXPECT_THAT(PageText(), ContainsRegex("Maximum PIN length:[[:space:]]*24"));
  EXPECT_THAT(PageText(), ContainsRegex("Minimum PIN length:[[:space:]]*8"));
  EXPECT_EQ(Window().m_tokens[0].ulMaxPinLen, 24u);
  // The serial number is checked with the lengths, so that the updated record is known to be still
  // the one of this device.
  EXPECT_STREQ(reinterpret_cast<const char*>(Window().m_tokens[0].serialNumber), kFirst);
}

// An unticked box counts as 0, and a limit is sent if that differs from what the device holds. The
// user limit goes from 4 to 0 and is sent; the admin limit is 0 in the device and its box is
// unticked, so the 9 in its spin control does not count.
TEST_F(DeviceSettings, UntickedLimitsAreWrittenAsOffOnlyWhenOn) {
  StartSimulator({Device(kFirst)});
  ASSERT_TRUE(StartApp());
  WritePolicy(0, 4, 0, 0, 0);
  Simulator().clearLogs(kFirst);
  OpenSettings([&](CVEXORSettings& dialog) {
    Toggle(dialog.m_lockUserPinCheckbox, false);  // on in the device: switched off
    dialog.m_adminPinLockSpin->SetValue(9);       // off in the device and unticked: stays unsent
    Save(dialog, Simulator().soPin());
  });
  const std::vector<devsim::Message> setters = RequestsOf(Simulator(), kFirst, kPolicySetters);
  ASSERT_EQ(setters.size(), 3u);  // user limit, lengths (shown at their bounds), options
  EXPECT_EQ(setters[0].function(), kSetMaxLoginFailCnt);
  // Field 8 says whose login limit is meant, and field 6 gives the count.
  EXPECT_EQ(setters[0].u(8), CKU_USER);
  EXPECT_EQ(setters[0].u(6), 0u);
  EXPECT_EQ(setters[1].function(), kSetPasswordLengths);
  // Nobody touched the lengths, yet they go out: the device holds 4 and 255, the controls show 6
  // and 32, and Save compares the shown numbers with the held ones.
  EXPECT_EQ(setters[1].u(6), 6u);
  EXPECT_EQ(setters[1].u(12), 32u);
  // The option word is sent although it was 0 and stays 0, so unlike the limits it is not held
  // back when unchanged.
  EXPECT_EQ(setters[2].function(), kSetBitOptions);
  EXPECT_EQ(ReadPolicy(0).maxUserLoginFailures, 0);
}

TEST_F(DeviceSettings, AWrongAdminPasswordACancelledPromptAndCancelSendNothing) {
  StartSimulator({Device(kFirst)});
  ASSERT_TRUE(StartApp());
  Simulator().clearLogs(kFirst);
  OpenSettings([&](CVEXORSettings& dialog) {
    // Typed before the box is ticked on purpose: ticking finds 30 instead of 0 and keeps it.
    dialog.m_closeSessionsSpin->SetValue(30);
    Toggle(dialog.m_closeSessionsCheckbox, true);
    // A refused login leaves the dialog open, so the user can try again without entering the
    // values anew.
    Save(dialog, "wrong-admin", "Failed to login, incorrect password");
    EXPECT_TRUE(dialog.IsModal());
    EXPECT_EQ(dialog.m_closeSessionsSpin->GetValue(), 30);  // the user's values stay

    // A cancelled prompt makes no module call at all.
    Simulator().clearLogs(kFirst);
    // The prompt holds the right password but is answered with Cancel, so it is the button that
    // stops the command and not the text.
    Dialogs().Password(kAdminPrompt, kAdminPromptCaption, Simulator().soPin(), wxID_CANCEL);
    Click(&dialog, wxID_OK);
    EXPECT_TRUE(dialog.IsModal());
    EXPECT_THAT(FunctionCodes(Simulator(), kFirst), IsEmpty());
    Click(&dialog, wxID_CANCEL);
  });
  // The log was last cleared before the cancelled prompt, so this also covers closing the dialog
  // with Cancel.
  EXPECT_THAT(FunctionCodes(Simulator(), kFirst), IsEmpty());
  EXPECT_EQ(ReadPolicy(0).sessionTimeoutMinutes, 0);
}

TEST_F(DeviceSettings, ARefusedValueIsReportedAndTheDialogStaysOpen) {
  StartSimulator({Device(kFirst)});
  ASSERT_TRUE(StartApp());
  Simulator().clearLogs(kFirst);
  OpenSettings([&](CVEXORSettings& dialog) {
    Toggle(dialog.m_closeSessionsCheckbox, true);
    dialog.m_closeSessionsSpin->SetValue(5);
    // Each number is within the bounds of its own control, 20 in 6 to 32 and 10 in 8 to 32, so the
    // pair passes the dialog and is refused by the device.
    dialog.m_minPasswordLengthSpin->SetValue(20);
    dialog.m_maxPasswordLengthSpin->SetValue(10);  // the simulator refuses a minimum above the maximum
    Save(dialog, Simulator().soPin(), "Failed to save settings, code 0x7");
    EXPECT_TRUE(dialog.IsModal());
    // The refused lengths do not stop the rest: the timeout, the lengths and the option word all
    // go out in the same Save. A superset is asked for because the log can hold other calls, such
    // as the login.
    EXPECT_THAT(FunctionCodes(Simulator(), kFirst),
                testing::IsSupersetOf({kSetSessionTimeout, kSetPasswordLengths, kSetBitOptions}));

    // Mended and saved again: only what the device does not hold yet.
    Simulator().clearLogs(kFirst);
    dialog.m_maxPasswordLengthSpin->SetValue(24);
    Save(dialog, Simulator().soPin());
    EXPECT_FALSE(dialog.IsModal());
  });
  const std::vector<devsim::Message> setters = RequestsOf(Simulator(), kFirst, kPolicySetters);
  // The timeout of 5 was accepted the first time and is not repeated. The lengths are sent again
  // with 20 and 24, and the option word goes along as before.
  ASSERT_EQ(setters.size(), 2u);
  EXPECT_EQ(setters[0].function(), kSetPasswordLengths);
  EXPECT_EQ(setters[1].function(), kSetBitOptions);
  EXPECT_EQ(ReadPolicy(0).sessionTimeoutMinutes, 5);
  EXPECT_EQ(TokenInfo(0).ulMinPinLen, 20u);
  EXPECT_EQ(TokenInfo(0).ulMaxPinLen, 24u);
}

TEST_F(DeviceSettings, APolicyTheDeviceDoesNotGiveSendsNoOptionWord) {
  StartSimulator({Device(kFirst)});
  ASSERT_TRUE(StartApp());
  WritePolicy(0, 0, 0, 0, VEXOR_OPTION_FIDO2 | kReservedBit);
  Simulator().clearLogs(kFirst);
  // The first opening shows that the policy can be read, so the failure in the second one comes
  // from the answer queued in between.
  OpenSettings([&](CVEXORSettings& dialog) {
    EXPECT_TRUE(dialog.m_bConfigRead);
    Click(&dialog, wxID_CANCEL);
  });
  // The next read when the dialog opens fails.
  Simulator().answerNextOf(kFirst, kGetTokenConfig, {devsim::ProtoWriter().varint(1, CKR_DEVICE_ERROR).data()});

  OpenSettings([&](CVEXORSettings& dialog) {
    EXPECT_FALSE(dialog.m_bConfigRead);
    EXPECT_FALSE(dialog.m_enableFido2Checkbox->IsChecked());
    // Without a policy the controls fall back to unticked and 0, which says nothing about the
    // device's real settings.
    EXPECT_EQ(dialog.m_closeSessionsSpin->GetValue(), 0);
    Toggle(dialog.m_closeSessionsCheckbox, true);
    Save(dialog, Simulator().soPin());
  });
  // 0x30 is CKR_DEVICE_ERROR, the result code put into the answer above.
  EXPECT_THAT(LogText(), HasSubstr("Failed to read the device settings, code 0x30"));
  const std::vector<devsim::Message> setters = RequestsOf(Simulator(), kFirst, kPolicySetters);
  // A word built from the boxes alone would lack FIDO2 and the reserved bit and would clear both
  // in the device, so none may be sent. The timeout does not depend on the old policy and is still
  // written.
  for (const devsim::Message& setter : setters) EXPECT_NE(setter.function(), kSetBitOptions);
  EXPECT_EQ(ReadPolicy(0).bitOptions, VEXOR_OPTION_FIDO2 | kReservedBit);
  // Ticking the box over 0 filled in its default of one minute.
  EXPECT_EQ(ReadPolicy(0).sessionTimeoutMinutes, 1);
}

TEST_F(DeviceSettings, TheSecondOfTwoDevicesIsTheOneChanged) {
  StartSimulator({Device(kFirst), Device(kSecond)});
  ASSERT_TRUE(StartApp());
  WritePolicy(1, 8, 0, 0, 0);
  // Chosen before the settings are opened, because the dialog works on the slot of the device
  // selected in the window.
  Choose(Window().m_deviceChoice, 1);
  Simulator().clearLogs(kFirst);
  Simulator().clearLogs(kSecond);
  OpenSettings([&](CVEXORSettings& dialog) {
    EXPECT_EQ(dialog.m_slotId, 1u);
    EXPECT_EQ(dialog.m_lockUserPinSpin->GetValue(), 8);
    dialog.m_adminPinLockSpin->SetValue(12);
    Toggle(dialog.m_adminPinLockCheckbox, true);
    Save(dialog, Simulator().soPin());
  });
  EXPECT_EQ(ReadPolicy(1).maxSOLoginFailures, 12);
  // Both devices began with an admin limit of 0, so a write to the wrong slot would show up here.
  EXPECT_EQ(ReadPolicy(0).maxSOLoginFailures, 0);
  EXPECT_THAT(RequestsOf(Simulator(), kFirst, kPolicySetters), IsEmpty());
  // The page shows the device chosen, and the record went back to its place.
  EXPECT_THAT(PageText(), ContainsRegex(std::string("Serial Number:[[:space:]]*") + kSecond));
  EXPECT_STREQ(reinterpret_cast<const char*>(Window().m_tokens[1].serialNumber), kSecond);
  EXPECT_STREQ(reinterpret_cast<const char*>(Window().m_tokens[0].serialNumber), kFirst);
}

TEST_F(DeviceSettings, AnUninitialisedDeviceIsOfferedInitialisationFirst) {
  devsim::DeviceSpec device = Device(kFirst);
  device.initialised = false;
  StartSimulator({device});
  ASSERT_TRUE(StartApp());
  // Serves as a marker: had the dialog been opened, the cached password would have been wiped, as
  // the first test shows.
  CachePassword(kFirst);
  Dialogs().Message(
      "This device has not been initialized yet.\nInitialization is the process of configuring the PKCS11 "
      "functionality of the device and allows you to select the Admin and User passwords.\nDo you want to "
      "initialize it now?",
      "Initialize the device", kQuestionStyle, wxID_NO);
  // Clicked directly and not through OpenSettings, which would script a settings dialog that does
  // not come up here.
  Click(Window().m_settingsButton);
  // The gate stopped the command before the password was wiped.
  EXPECT_EQ(Window().m_userPassword, Simulator().userPin());
}

}  // namespace

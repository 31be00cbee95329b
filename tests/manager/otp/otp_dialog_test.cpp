// The 2FA code dialog, opened with the main window's "2FA" button on a
// simulated device: the codes it shows are checked against oathtool at
// fixed times, its countdown across a step boundary, and its session and
// module bracket (C_CloseSession, C_Finalize) in the module's own log.
#include <gtest/gtest.h>
#include <wx/settings.h>
#include <wx/textctrl.h>

#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "c2fapindlg.h"
#include "enroll2fakey.h"
#include "cryptoutils/cryptoutils.h"
#include "gui_testing.h"
#include "mainwindow.h"
#include "otpclock.h"
#include "otp_test_keys.h"
#include "proto_message.h"
#include "vexor/module_loader.h"
#include "tools.h"

namespace {

using namespace gui_testing;
using namespace otp_testing;

const long kErrorStyle = wxOK | wxCENTRE | wxICON_EXCLAMATION;
const char kSerial[] = "DE5100000001";
// The device protocol's function code of C_OpenSession.
const uint32_t kOpenSessionFunction = 11;

class TwoFactorCodes : public CManagerTest {
 public:
  using CManagerTest::Simulator;

  void AddKey(const std::string& id, const std::string& secret) {
    AddTwoFactorKey(Window().GetSelectedSlotID(), Window().SelectedSerial(), "123456", id, secret);
  }

  // The device answers the next session opening with `rv`; every other
  // request as usual.
  void FailNextSessionOpening(CK_RV rv) {
    Simulator().answerNextOf(kSerial, kOpenSessionFunction, {devsim::ProtoWriter().varint(1, rv).data()});
  }

 protected:
  void SetUp() override {
    CManagerTest::SetUp();
    StartSimulator({Device(kSerial)});
    // The module's own log, with every entry point's name, in the working directory.
    WriteFile(WorkDir() + "/vexorconfig.json",
              "{\"logging\": {\"loglevel\": 10, \"logfile\": \"" + WorkDir() + "/module.log\"}}");
    ASSERT_TRUE(StartApp());
  }

  void TearDown() override {
    vResetOtpClock();
    CManagerTest::TearDown();
  }

  // The user password proven and cached, as a first command would leave it.
  void CachePassword() {
    Dialogs().Password("Please enter the user password", "User password required", "123456");
    EXPECT_EQ(Window().GetUserPassword(&Window()), "123456");
  }

  // How often the module logged the entry point so far.
  int Calls(const std::string& entryPoint) const {
    std::istringstream log(ReadFile(WorkDir() + "/module.log"));
    int count = 0;
    for (std::string line; std::getline(log, line);)
      if (line.size() >= entryPoint.size() + 1 && line.compare(line.size() - entryPoint.size() - 1,
                                                                entryPoint.size() + 1, " " + entryPoint) == 0)
        ++count;
    return count;
  }

  // The dialog from the "2FA" button (the password proven first); `act` runs
  // while it is up and closes it. Boxes it meets are scripted in `boxes`.
  void WithDialog(std::function<void(C2FAPINDlg&)> act, std::function<void(CDialogScript&)> boxes = nullptr) {
    if (Window().m_userPassword.empty()) CachePassword();
    Dialogs().Run<C2FAPINDlg>(act);
    if (boxes) boxes(Dialogs());
    Click(Window().m_2faButton);
  }
};

// A change of the digits, as the spin control reports it.
void SetDigits(C2FAPINDlg& dialog, int digits) {
  dialog.m_digitsSpin->SetValue(digits);
  wxSpinEvent event(wxEVT_SPINCTRL, dialog.m_digitsSpin->GetId());
  event.SetEventObject(dialog.m_digitsSpin);
  event.SetPosition(digits);
  dialog.m_digitsSpin->GetEventHandler()->ProcessEvent(event);
}

std::string Code(C2FAPINDlg& dialog) { return std::string(dialog.m_codeText->GetValue().utf8_str()); }

TEST_F(TwoFactorCodes, EnrolledThroughTheMenuCodesMatchTheRfcAndOathtool) {
  CachePassword();
  // The RFC's secret, enrolled with the Tools menu's "Enroll 2FA ..." command.
  Dialogs()
      .Run<CEnroll2FAKeyDlg>([](CEnroll2FAKeyDlg& dialog) {
        static_cast<wxTextCtrl*>(dialog.FindWindow(10001))->SetValue(kRfcSecretBase32);
        static_cast<wxTextCtrl*>(dialog.FindWindow(10002))->SetValue("rfc6238");
        Click(&dialog, wxID_OK);
      })
      .Message("2FA Key imported successfully.", "", wxOK | wxCENTRE | wxICON_INFORMATION);
  SendMenu(&Window(), ID_ENROLL2FA_MI);
  vFixOtpClock(59000);
  WithDialog([](C2FAPINDlg& dialog) {
    EXPECT_EQ(dialog.m_keyChoice->GetStringSelection(), "rfc6238");
    EXPECT_EQ(dialog.m_digitsSpin->GetValue(), 6);
    EXPECT_EQ(Code(dialog), "287082");
    const wxFont guiFont = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    EXPECT_EQ(dialog.m_codeText->GetFont().GetPointSize(), guiFont.GetPointSize() * 3);
    EXPECT_EQ(dialog.m_codeText->GetFont().GetWeight(), wxFONTWEIGHT_BOLD);
    SetDigits(dialog, 8);
    EXPECT_EQ(Code(dialog), "94287082");
    Screenshot(&dialog, "94287082");
    for (const TRfcVector& vector : kRfcVectors) {
      SCOPED_TRACE(vector.seconds);
      vFixOtpClock(vector.seconds * 1000);
      SetDigits(dialog, 8);
      EXPECT_EQ(Code(dialog), vector.code);
      EXPECT_EQ(Code(dialog), Oathtool(HexOf(kRfcSecret), 8, vector.seconds));
    }
    vFixOtpClock(59000);
    SetDigits(dialog, 1);
    EXPECT_EQ(Code(dialog), "2");
    Click(&dialog, wxID_OK);
  });
}

TEST_F(TwoFactorCodes, SecondsLeftInTheStep) {
  AddKey("key", "a secret of twenty b");
  const uint64_t step = 1234567ull * 30000;
  vFixOtpClock(step);
  WithDialog([step](C2FAPINDlg& dialog) {
    EXPECT_EQ(dialog.m_timeGauge->GetValue(), 30);  // until the first tick
    const struct {
      uint64_t msIntoStep;
      int secondsLeft;
    } table[] = {{0, 30}, {999, 30}, {1000, 29}, {28999, 2}, {29999, 1}};
    for (const auto& row : table) {
      SCOPED_TRACE(row.msIntoStep);
      vFixOtpClock(step + row.msIntoStep);
      SetDigits(dialog, 6);
      EXPECT_EQ(dialog.m_secondsLeft, row.secondsLeft);
      EXPECT_TRUE(dialog.m_timer->IsRunning());
      EXPECT_EQ(Code(dialog), Oathtool(HexOf("a secret of twenty b"), 6, step / 1000));
    }
    Click(&dialog, wxID_OK);
  });
}

TEST_F(TwoFactorCodes, RunAcrossAStepBoundary) {
  AddKey("key", kRfcSecret);
  CachePassword();
  // The clock stands 2.5 s before the end of a step while the dialog opens and
  // counts down, however long the machine takes; it passes the boundary when
  // the test moves it.
  const uint64_t boundary = (u64OtpClockMs() / kOtpStepMs + 2) * kOtpStepMs;
  vFixOtpClock(boundary - 2500);
  WithDialog([boundary](C2FAPINDlg& dialog) {
    const uint64_t firstStep = boundary / kOtpStepMs - 1;
    EXPECT_EQ(Code(dialog), Oathtool(HexOf(kRfcSecret), 6, firstStep * 30));
    EXPECT_GE(dialog.m_secondsLeft, 1);  // 3 when the dialog opened, a tick or two ago on a busy machine
    EXPECT_LE(dialog.m_secondsLeft, 3);
    const std::string first = Code(dialog);
    // The seconds left as each tick of the dialog's timer comes, before the
    // dialog counts it: the tick that finds 1 works the code out afresh.
    auto ticks = std::make_shared<std::vector<int>>();
    dialog.Bind(wxEVT_TIMER, [&dialog, ticks](wxTimerEvent& event) {
      ticks->push_back(dialog.m_secondsLeft);
      event.Skip();
    });
    auto countedDown = [ticks] { return !ticks->empty() && ticks->back() == 1; };
    // The countdown reaches the boundary, but the clock does not: the same code.
    ASSERT_TRUE(PumpUntil(countedDown, 30000));
    EXPECT_LE(ticks->front(), 3);
    for (size_t i = 1; i < ticks->size(); ++i) EXPECT_EQ((*ticks)[i], (*ticks)[i - 1] - 1) << "one second a tick";
    EXPECT_EQ(Code(dialog), first) << "never before the boundary";
    // Past the boundary, the next countdown's end brings the next step's code.
    vFixOtpClock(boundary + 500);
    ticks->clear();
    ASSERT_TRUE(PumpUntil(countedDown, 30000));
    EXPECT_EQ(Code(dialog), Oathtool(HexOf(kRfcSecret), 6, (firstStep + 1) * 30));
    EXPECT_GE(dialog.m_timeGauge->GetValue(), 29);  // and starts again
    Click(&dialog, wxID_OK);
  });
}

TEST_F(TwoFactorCodes, EveryKeyHasItsEntryAndItsCode) {
  AddKey("alpha", "first secret 20 byte");
  AddKey("", "second secret 20 byt");
  AddKey("alpha", "third secret 20 byte");
  vFixOtpClock(1700000000000ull);
  WithDialog([](C2FAPINDlg& dialog) {
    ASSERT_EQ(dialog.m_keyChoice->GetCount(), 3u);
    std::vector<std::string> codes;
    for (int i = 0; i < 3; ++i) {
      Choose(dialog.m_keyChoice, i);
      codes.push_back(Code(dialog));
    }
    // The search's order is the device's: find each key's code among them.
    for (const char* secret : {"first secret 20 byte", "second secret 20 byt", "third secret 20 byte"}) {
      const std::string expected = Oathtool(HexOf(secret), 6, 1700000000);
      EXPECT_NE(std::find(codes.begin(), codes.end(), expected), codes.end()) << secret;
    }
    std::vector<std::string> labels;
    for (unsigned i = 0; i < 3; ++i) labels.push_back(std::string(dialog.m_keyChoice->GetString(i).utf8_str()));
    std::sort(labels.begin(), labels.end());
    EXPECT_EQ(labels, (std::vector<std::string>{"", "alpha", "alpha"}));
    Click(&dialog, wxID_OK);
  });
}

// A start that fails: its box, then the dialog ends the moment it is shown;
// the session is closed only where one was opened, the module finalised once.
struct TFailedStart {
  const char* name;
  void (*setUp)(TwoFactorCodes& test);
  const char* box;
  long style;
  int sessionsClosed;
  // Instead of a box: the refused password forgotten and asked again, the
  // prompt cancelled.
  bool askedAgain = false;
};

class TwoFactorFailedStart : public TwoFactorCodes, public ::testing::WithParamInterface<TFailedStart> {};

TEST_P(TwoFactorFailedStart, ReportsAndEndsAtOnce) {
  const TFailedStart& c = GetParam();
  CachePassword();
  c.setUp(*this);
  const int closes = Calls("C_CloseSession"), finalizes = Calls("C_Finalize");
  if (c.askedAgain)
    Dialogs().Password("Please enter the user password", "User password required", "", wxID_CANCEL);
  else
    Dialogs().Message(c.box, "Error", c.style);
  Dialogs().Run<C2FAPINDlg>([](C2FAPINDlg&) {});  // ends as soon as it is shown
  Click(Window().m_2faButton);
  EXPECT_EQ(Calls("C_CloseSession") - closes, c.sessionsClosed);
  EXPECT_EQ(Calls("C_Finalize") - finalizes, 1);
  if (c.askedAgain) EXPECT_TRUE(Window().m_userPassword.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TwoFactorFailedStart,
    ::testing::Values(
        TFailedStart{"NoKey", [](TwoFactorCodes&) {},
                     "No 2FA keys found - first enroll a key with the \"Enroll 2FA\" menu option.",
                     wxOK | wxCENTRE | wxICON_INFORMATION, 1},
        // The user password changed on another computer after the manager
        // proved it (pkcs11-tool leaves its login on the device until the
        // device is unplugged), and the device plugged back in: asked again,
        // like every command's refused password, and that prompt cancelled.
        TFailedStart{"RefusedLogin",
                     [](TwoFactorCodes& test) {
                       test.AddKey("key", kRfcSecret);
                       testing_support::ToolRun changed = PinChange(0, "123456", "654321");
                       ASSERT_EQ(changed.status, 0) << changed.output;
                       test.Simulator().unplug(kSerial);
                       test.Simulator().replug(kSerial);
                     },
                     nullptr, 0, 1, true},
        TFailedStart{"SessionRefusedByTheDevice",
                     [](TwoFactorCodes& test) {
                       test.AddKey("key", kRfcSecret);
                       test.FailNextSessionOpening(CKR_DEVICE_ERROR);
                     },
                     "An error occurred while setting up 2FA, error code: 0x30", kErrorStyle, 0},
        // No request goes to the slot of a device that has gone.
        TFailedStart{"DeviceGone", [](TwoFactorCodes& test) { test.Simulator().unplug(kSerial); },
                     "The device has changed since the last refresh - please refresh the device list and try again.",
                     kErrorStyle, 0}),
    [](const ::testing::TestParamInfo<TFailedStart>& info) { return info.param.name; });

TEST_F(TwoFactorCodes, ShowModalOfAFailedStartReturnsOk) {
  CachePassword();
  Dialogs().Message("No 2FA keys found - first enroll a key with the \"Enroll 2FA\" menu option.", "Error",
                    wxOK | wxCENTRE | wxICON_INFORMATION);
  Dialogs().Run<C2FAPINDlg>([](C2FAPINDlg&) {});
  C2FAPINDlg dialog(&Window(), 10000, "Generate 2FA PIN", wxDefaultPosition, wxSize(400, 300),
                    wxCAPTION | wxCLOSE_BOX | wxTAB_TRAVERSAL);
  EXPECT_EQ(dialog.ShowModal(), wxID_OK);
}

TEST_F(TwoFactorCodes, UnplugStopsTheCountdown) {
  AddKey("key", kRfcSecret);
  CachePassword();
  // 1.2 s before the end of a step however long the dialog takes to open.
  vFixOtpClock((u64OtpClockMs() / kOtpStepMs + 2) * kOtpStepMs - 1200);
  const int closes = Calls("C_CloseSession"), finalizes = Calls("C_Finalize");
  WithDialog(
      [this](C2FAPINDlg& dialog) {
        ASSERT_FALSE(Code(dialog).empty());
        Simulator().unplug(kSerial);
        // The refresh at the step's end meets the unplugged device: the
        // module's exchange fails.
        EXPECT_TRUE(PumpUntil([&] { return Code(dialog).empty(); }, 30000));
        EXPECT_FALSE(dialog.m_timer->IsRunning());
        const int gauge = dialog.m_timeGauge->GetValue();
        PumpFor(1500);
        EXPECT_EQ(dialog.m_timeGauge->GetValue(), gauge);
        EXPECT_TRUE(Code(dialog).empty());
        Click(&dialog, wxID_OK);
      },
      [](CDialogScript& script) {
        script.Message(wxString::Format("An error occurred while calculating the TOTP code, error code: 0x%lx",
                                        static_cast<unsigned long>(CKR_FUNCTION_FAILED)),
                       "Error", kErrorStyle);
      });
  EXPECT_EQ(Calls("C_CloseSession") - closes, 1);
  EXPECT_EQ(Calls("C_Finalize") - finalizes, 1);
}

TEST_F(TwoFactorCodes, CloseBoxEndsTicksSessionAndModule) {
  AddKey("key", kRfcSecret);
  CachePassword();
  const int closes = Calls("C_CloseSession"), finalizes = Calls("C_Finalize");
  WithDialog([](C2FAPINDlg& dialog) {
    EXPECT_TRUE(dialog.m_timer->IsRunning());
    dialog.Close();  // the close box
    EXPECT_FALSE(dialog.IsModal());
  });
  PumpFor(1500);  // no tick reaches the destroyed dialog
  EXPECT_EQ(Calls("C_CloseSession") - closes, 1);
  EXPECT_EQ(Calls("C_Finalize") - finalizes, 1);
}

TEST_F(TwoFactorCodes, CancelledPasswordOpensNothing) {
  AddKey("key", kRfcSecret);
  Dialogs().Password("Please enter the user password", "User password required", "123456", wxID_CANCEL);
  Click(Window().m_2faButton);
}

}  // namespace

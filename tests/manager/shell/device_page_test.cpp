// The device list and the device page (DoDeviceRefresh) on simulated devices.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "gui_testing.h"
#include "mainwindow.h"
#include "shell_test_support.h"
#include "vexor/module_loader.h"

using gui_testing::Choose;
using gui_testing::CManagerTest;
using shell_testing::FunctionCodes;
using shell_testing::ResultOnly;
using testing::ContainsRegex;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

const uint32_t kGetTokenInfo = 34;

// The serial has to be distinct within one simulator, because FailTokenInfo and the log helpers
// address a device by it.
devsim::DeviceSpec Labelled(const std::string& serial, const std::string& label) {
  devsim::DeviceSpec device = CManagerTest::Device(serial);
  device.label = label;
  return device;
}

// The casts keep the low eight bits only, so both numbers must lie between 0 and 255.
devsim::DeviceSpec WithFirmware(const std::string& serial, int major, int minor) {
  devsim::DeviceSpec device = CManagerTest::Device(serial);
  device.firmwareMajor = static_cast<uint8_t>(major);
  device.firmwareMinor = static_cast<uint8_t>(minor);
  return device;
}

// Fixture for refreshes with failing devices. FailTokenInfo needs a running window, so
// StartSimulator and StartApp come first, and the refresh under test must be the very next one,
// because it uses up the scripted answers.
class DevicePage : public CManagerTest {
 protected:
  // These devices answer C_GetTokenInfo of the next refresh with rv; their
  // other requests (found by a refresh beforehand) are answered as success.
  void FailTokenInfo(const std::vector<std::string>& serials, CK_RV rv) {
    // Requests left over from start-up would shift the position measured below, so each log is
    // emptied before the probing refresh.
    for (const std::string& serial : serials) Simulator().clearLogs(serial);
    // This refresh only records the order of requests. The script fits as long as the next refresh
    // sends the same requests up to the token info.
    Window().DoDeviceRefresh();
    for (const std::string& serial : serials) {
      const std::vector<uint32_t> codes = FunctionCodes(Simulator(), serial);
      const auto position = std::find(codes.begin(), codes.end(), kGetTokenInfo);
      // A fatal assertion in a helper returns from the helper alone; the test that called it
      // carries on with no failure scripted for this device.
      ASSERT_NE(position, codes.end());
      // One success for each request ahead of the token info: if that is the third code in the
      // log, the distance is 2 and rv becomes the third answer.
      std::vector<std::vector<uint8_t>> answers(static_cast<size_t>(position - codes.begin()), ResultOnly(CKR_OK));
      answers.push_back(ResultOnly(rv));
      Simulator().answerNextWith(serial, answers);
    }
  }
};

TEST_F(DevicePage, TwoDevicesAreListedByTheirSerialNumbers) {
  StartSimulator({Labelled("DE5100000001", "alpha"), Labelled("DE5100000002", "beta")});
  ASSERT_TRUE(StartApp());
  CMainWindow& window = Window();
  ASSERT_EQ(window.m_tokens.size(), 2u);
  ASSERT_EQ(window.m_slots.size(), 2u);
  // The stored records hold the serial numbers as texts.
  EXPECT_EQ(std::memcmp(window.m_tokens[0].serialNumber, "DE5100000001", 13), 0);
  // Thirteen bytes take in the twelve characters and the terminating zero, so a field still padded
  // with blanks would not compare equal.
  EXPECT_EQ(std::memcmp(window.m_tokens[1].serialNumber, "DE5100000002", 13), 0);
  EXPECT_EQ(window.m_slots[0], 0u);
  EXPECT_EQ(window.m_slots[1], 1u);

  const std::string page = PageText();
  for (const char* row :
       {"Library Version:[[:space:]]*2\\.10", "Serial Number:[[:space:]]*DE5100000001",
        "Manufacturer:[[:space:]]*Calderix", "Label:[[:space:]]*alpha", "Firmware Version:[[:space:]]*2\\.3",
        "Initialized:[[:space:]]*Yes", "User PIN Initialized:[[:space:]]*Yes", "User PIN locked:[[:space:]]*No",
        "Security Officer PIN locked:[[:space:]]*No", "Maximum PIN length:[[:space:]]*[0-9]+",
        "Minimum PIN length:[[:space:]]*[0-9]+"})
    EXPECT_THAT(page, ContainsRegex(row));
  // The page describes the first device alone, although both are in the list.
  EXPECT_THAT(page, Not(HasSubstr("beta")));

  // Another choice changes nothing on the page; commands act on it.
  Choose(window.m_deviceChoice, 1);
  EXPECT_EQ(PageText(), page);
  EXPECT_EQ(window.GetSelectedSlotID(), window.m_slots[1]);
}

// The label holds markup and an entity on purpose. Unescaped, the tag would vanish from the page
// text and the entity would turn into a bare ampersand.
TEST_F(DevicePage, DeviceTextsShowAsWrittenUpToTheFirstBlank) {
  StartSimulator({Labelled("DE5100000001", "<b>&amp; rest")});
  ASSERT_TRUE(StartApp());
  EXPECT_THAT(PageText(), ContainsRegex("Label:[[:space:]]*<b>&amp;[[:space:]]"));
}

// One major and minor pair for each simulated device, in slot order, and whether start-up is to
// show the upgrade message.
struct FirmwareCase {
  std::vector<std::pair<int, int>> firmware;
  bool hint;
};

class FirmwareHint : public DevicePage, public testing::WithParamInterface<FirmwareCase> {};

TEST_P(FirmwareHint, OldFirmwareIsPointedOutOncePerRefresh) {
  std::vector<devsim::DeviceSpec> devices;
  int n = 1;
  // One appended digit keeps the serials at twelve characters and distinct, which holds for up to
  // nine devices.
  for (auto [major, minor] : GetParam().firmware)
    devices.push_back(WithFirmware("DE510000000" + std::to_string(n++), major, minor));
  StartSimulator(devices);
  // The expected message is registered before StartApp, because the refresh during start-up is
  // what opens it. It is registered once, however many devices are old.
  if (GetParam().hint)
    Dialogs().Message(
        "A firmware upgrade is available for this device.\nYou can update the firmware by going to Help->Check for "
        "updates...",
        "Firmware update available", wxOK | wxICON_EXCLAMATION | wxCENTRE);
  ASSERT_TRUE(StartApp());
  EXPECT_EQ(Window().m_tokens.size(), devices.size());
}

// The limit lies between 1.15 and 1.16. Version 2.0 shows that the minor number alone does not
// decide, 2.3 with 1.15 that an old second device is enough, and 1.15 with 1.4 that two old
// devices still give one message.
INSTANTIATE_TEST_SUITE_P(Versions, FirmwareHint,
                         testing::Values(FirmwareCase{{{1, 15}}, true}, FirmwareCase{{{1, 16}}, false},
                                         FirmwareCase{{{2, 0}}, false}, FirmwareCase{{{0, 9}}, true},
                                         FirmwareCase{{{2, 3}, {1, 15}}, true}, FirmwareCase{{{1, 15}, {1, 4}}, true}));

TEST_F(DevicePage, NoModuleLoaded) {
  // Neither the variable's file nor a copy in the working directory exists.
  setenv("VEXOR_LIBRARY", (WorkDir() + "/absent/libvexor.so").c_str(), 1);
  ASSERT_TRUE(StartApp());
  // The start succeeds without a module, so code reached from the window can meet a null function
  // table.
  EXPECT_EQ(g_ptr, nullptr);
  EXPECT_EQ(PageText(), "Failed to load Vexor dynamic library.");
  EXPECT_EQ(Window().m_deviceChoice->GetCount(), 0u);
}

TEST_F(DevicePage, NoDeviceSlots) {
  StartSimulator({});
  ASSERT_TRUE(StartApp());
  EXPECT_EQ(PageText(), "No device slots found.");
  EXPECT_TRUE(Window().m_tokens.empty());
}

TEST_F(DevicePage, EveryDeviceFailingShowsTheFailures) {
  StartSimulator({Device("DE5100000001"), Device("DE5100000002")});
  ASSERT_TRUE(StartApp());
  // Scripted after start-up, so that the first refresh succeeds and only the next one meets the
  // errors.
  FailTokenInfo({"DE5100000001", "DE5100000002"}, CKR_DEVICE_ERROR);
  Window().DoDeviceRefresh();
  gui_testing::Screenshot(&Window(), "failures");
  EXPECT_THAT(shell_testing::Lines(PageText()),
              ElementsAre("Failed to get HSM info for slot 0", "Failed to get HSM info for slot 1",
                          "No PKCS#11 compatible HSMs were found."));
  EXPECT_EQ(Window().m_deviceChoice->GetCount(), 0u);
  EXPECT_TRUE(Window().m_slots.empty());
  EXPECT_THAT(LogText(), HasSubstr("(M): Failed to get HSM info for slot 1\n"));
}

TEST_F(DevicePage, AFailingFirstSlotLeavesThePageEmpty) {
  StartSimulator({Device("DE5100000001"), Device("DE5100000002")});
  ASSERT_TRUE(StartApp());
  FailTokenInfo({"DE5100000001"}, CKR_DEVICE_ERROR);
  Window().DoDeviceRefresh();
  ASSERT_EQ(Window().m_deviceChoice->GetCount(), 1u);
  EXPECT_EQ(Window().m_deviceChoice->GetString(0), "DE5100000002");
  // Index 0 of the list now stands for slot 1: a position in the choice is not a slot ID and has
  // to be looked up in m_slots.
  EXPECT_EQ(Window().m_slots[0], 1u);
  // The page does not fall back to the second device when the first slot fails; the failure is
  // found in the log only.
  EXPECT_EQ(PageText(), "");
  EXPECT_THAT(LogText(), HasSubstr("(M): Failed to get HSM info for slot 0\n"));
}

TEST_F(DevicePage, AModuleThatDoesNotInitialiseLeavesThePage) {
  StartSimulator({Device("DE5100000001")});
  ASSERT_TRUE(StartApp());
  const std::string page = PageText();
  ASSERT_EQ(g_ptr->C_Initialize(nullptr), CKR_OK);  // a second C_Initialize fails
  Window().DoDeviceRefresh();
  EXPECT_EQ(PageText(), page);
  // The list is emptied even though the page keeps its old text, so the two can disagree after a
  // failed refresh.
  EXPECT_EQ(Window().m_deviceChoice->GetCount(), 0u);
  EXPECT_EQ(g_ptr->C_Finalize(nullptr), CKR_OK);  // the refresh did not finalise it
}

}  // namespace

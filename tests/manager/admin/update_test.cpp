// The Help menu's update check and the firmware update it offers.
#include <curl/curl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <wx/base64.h>
#include <wx/weakref.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "admin_test_support.h"
#include "mainwindow.h"
#include "proto_message.h"
#include "update_server.h"
#include "vexor/module_loader.h"
#include "vexorconfigapp.h"
#include "workertracker.h"

using admin_testing::CAdminTest;
using admin_testing::kInfoStyle;
using admin_testing::kQuestionStyle;
using admin_testing::kStopStyle;
using gui_testing::Choose;
using gui_testing::PumpUntil;
using gui_testing::Screenshot;
using gui_testing::SendMenu;
using nlohmann::json;
using testing::ElementsAre;
using testing::HasSubstr;
using testing_support::jsonReply;
using testing_support::LoggedRequest;
using testing_support::ScriptedReply;
using testing_support::UpdateServer;
using Bytes = std::vector<uint8_t>;

namespace {

const char* const kSerialA = "0DA000000001";
const char* const kSerialB = "0DA000000002";
const char* const kNewerManager =
    "A software update is required - do you want to download and install the new version?";
// Device function codes, and the simulator's own firmware code (tests/devsim/README.md).
constexpr uint32_t kGetTokenInfo = 34;
// Beside the token-info query this is the other code the update test filters the simulator's log
// for, so both must match what the scripted frames carry.
constexpr uint32_t kSetFirmware = 9000;

json VersionCurrent() { return {{"versionOk", true}}; }

std::string Base64(const Bytes& bytes) { return wxBase64Encode(bytes.data(), bytes.size()).utf8_string(); }

// Turns a posted deviceCmds entry back into the device's bytes. The get throws when the entry is
// not a string, and strict mode takes no blanks or foreign characters, so a malformed text comes
// back as no bytes at all.
Bytes Unbase64(const json& text) {
  const std::string s = text.get<std::string>();
  const wxMemoryBuffer buffer = wxBase64Decode(s.data(), s.size(), wxBase64DecodeMode_Strict);
  const auto* data = static_cast<const uint8_t*>(buffer.GetData());
  return Bytes(data, data + buffer.GetDataLen());
}

// A batch of device frames for the device with that serial.
json Batch(const std::string& serial, const std::vector<Bytes>& frames, json extra) {
  // Made as an array from the start: with no frames the member is then [] and not null.
  json texts = json::array();
  for (const Bytes& frame : frames) texts.push_back(Base64(frame));
  // The caller's own members, such as message or cmdMeta, stay beside the two set here; a
  // serialNumber or deviceCmds already in extra would be overwritten.
  extra["serialNumber"] = serial;
  extra["deviceCmds"] = texts;
  return extra;
}

// The minor firmware version in a device's token-info answer.
uint64_t FirmwareMinorOf(const Bytes& answer) { return devsim::Message::parse(answer).sub(8).u(19); }

// Fixture for the menu command. A test scripts the server's answers, starts the manager with its
// simulated devices, queues the dialogs it expects and only then sends the menu event, because the
// command raises those dialogs while it runs. The server's environment is set before Start in each
// test.
class Update : public CAdminTest {
 protected:
  // The replies are used up in the order given, one for each request, so a script's length also
  // says how many requests the test expects.
  void StartServer(std::vector<ScriptedReply> replies) {
    m_server = std::make_unique<UpdateServer>(std::move(replies));
    m_server->exportEnvironment();
  }
  UpdateServer& Server() { return *m_server; }
  // Targets of the logged requests in order of arrival, whatever their method. Compared with
  // ElementsAre, the list also proves that no further request was made.
  std::vector<std::string> Targets() {
    std::vector<std::string> targets;
    for (const LoggedRequest& request : m_server->requests()) targets.push_back(request.target);
    return targets;
  }

  // Null until StartServer has run; Server() and Targets() dereference it, so a test without a
  // scripted server must not call them.
  std::unique_ptr<UpdateServer> m_server;
};

TEST_F(Update, ANewerManagerDeclinedChecksNoDevice) {
  StartServer({jsonReply({{"versionOk", false}, {"updateUrl", "https://downloads.example/manager-3.3"}})});
  const std::string opened = InstallBrowser();
  Start({Device(kSerialA)});
  // Drops what the start-up asked of the device, so that the function codes read below can only
  // come from the update check.
  Simulator().clearLogs(kSerialA);
  Dialogs().Message(kNewerManager, "Update available", kQuestionStyle, wxID_NO);
  SendMenu(&Window(), ID_UPDATE_MENUITEM);
  Settle();
  EXPECT_THAT(Targets(), ElementsAre("/updates/version?version=3.2"));
  EXPECT_TRUE(FunctionCodes(kSerialA).empty());
  EXPECT_FALSE(std::filesystem::exists(opened));
}

TEST_F(Update, ANewerManagerAcceptedOpensItsAddress) {
  StartServer({jsonReply({{"versionOk", false}, {"updateUrl", "https://downloads.example/manager-3.3"}})});
  const std::string opened = InstallBrowser();
  Start({Device(kSerialA)});
  Dialogs().Message(kNewerManager, "Update available", kQuestionStyle, wxID_YES);
  SendMenu(&Window(), ID_UPDATE_MENUITEM);
  Settle();
  EXPECT_EQ(OpenedAddress(opened), "https://downloads.example/manager-3.3");
  // Accepting ends the command as well: the single request is the version check, and no device
  // check follows it.
  EXPECT_EQ(Server().requests().size(), 1u);
}

TEST_F(Update, WithoutVendorFunctionsNothingIsShown) {
  admin_testing::CSoftHsmToken token(WorkDir() + "/softhsm", "Other", "12345678", "123456");
  // Must be written before Start, which loads the module named here. The module is SoftHSM, a
  // plain PKCS#11 library without the vendor functions, and updatechk is off so that no automatic
  // check adds a request to the one counted below.
  WritePreferences(std::string(R"({"updatechk": false, "pkcs11_lib": ")") + admin_testing::SoftHsmModule() + "\"}");
  StartServer({jsonReply(VersionCurrent())});
  Start({Device(kSerialA)});
  SendMenu(&Window(), ID_UPDATE_MENUITEM);
  Settle();
  // The version request still goes out; with a current manager and no vendor functions the command
  // then ends without a dialog, not even the one saying that all is up to date.
  EXPECT_EQ(Dialogs().Seen(), 0);
  EXPECT_THAT(Targets(), ElementsAre("/updates/version?version=3.2"));
}

TEST_F(Update, NoDeviceListedNorAttached) {
  StartServer({jsonReply(VersionCurrent())});
  Start({});
  Dialogs().Message("Software is up to date", "Up to date", kInfoStyle);
  SendMenu(&Window(), ID_UPDATE_MENUITEM);
  Settle();
  // With no device to ask about, the version check is the only request, and its result alone
  // decides the message.
  EXPECT_EQ(Server().requests().size(), 1u);
}

TEST_F(Update, TheSelectedOfTwoDevicesIsChecked) {
  // The first reply answers the version check, the second the device check. Since updateAvailable
  // is false, the server's own message is shown as information and no question is asked.
  StartServer({jsonReply(VersionCurrent()),
               jsonReply({{"commands", {{"updateAvailable", false}, {"message", "The firmware is current."}}}})});
  Start({Device(kSerialA), Device(kSerialB)});
  // Index 1 is the second device, so the sn parameter below must carry kSerialB; a check of the
  // first or of both devices would change the list of targets.
  Choose(Window().m_deviceChoice, 1);
  Dialogs().Message("The firmware is current.", "", kInfoStyle);
  SendMenu(&Window(), ID_UPDATE_MENUITEM);
  Settle();
  EXPECT_THAT(Targets(), ElementsAre("/updates/version?version=3.2",
                                     std::string("/updates/update?version=3.2&sn=") + kSerialB + "&checkOnly=true"));
}

TEST_F(Update, AnUnreachableServer) {
  testing_support::RefusingPort refusing;
  // Takes the place of StartServer: the manager is pointed at a local port that refuses
  // connections, and the final 1 replaces a value left in the environment.
  setenv("VEXOR_UPDATE_SERVER", ("https://127.0.0.1:" + std::to_string(refusing.port())).c_str(), 1);
  Start({Device(kSerialA)});
  Dialogs().Message("Update check failed: Connection to server failed", "Error", kStopStyle);
  SendMenu(&Window(), ID_UPDATE_MENUITEM);
  Settle();
  // The failure path must enable the window again, or the user could not go on after the error.
  EXPECT_TRUE(Window().IsEnabled());
}

// An answer that is not JSON says what went wrong, however odd its bytes.
TEST_F(Update, AGarbledAnswerIsShownWithWhatWentWrong) {
  // The first byte already breaks the parse, hence column 1 in the message. The parser quotes that
  // byte and it is shown in octal: 0xff is 255, or 3*64 + 7*8 + 7, which gives \377.
  const std::string garbage = "\xff\xfe not JSON";
  // Three replies serve two runs of the command. The first run fails on the garbled version answer
  // and stops; the second gets a good version answer and then fails on the garbled device check.
  StartServer({testing_support::textReply(200, garbage, {testing_support::kJsonContentTypeLine}),
               jsonReply(VersionCurrent()),
               testing_support::textReply(200, garbage, {testing_support::kJsonContentTypeLine})});
  Start({Device(kSerialA)});
  Dialogs().Message(
      "Update check failed: [json.exception.parse_error.101] parse error at line 1, column 1: syntax error while "
      "parsing value - invalid literal; last read: '\\377'",
      "Error", kStopStyle);
  SendMenu(&Window(), ID_UPDATE_MENUITEM);
  Settle();
  // The device check's answer.
  Dialogs().Message(
      "Update failed: [json.exception.parse_error.101] parse error at line 1, column 1: syntax error while parsing "
      "value - invalid literal; last read: '\\377'",
      "Error", kStopStyle);
  // Same parse error as before but another prefix, "Update failed" in place of "Update check
  // failed", which shows which of the two requests went wrong.
  SendMenu(&Window(), ID_UPDATE_MENUITEM);
  Settle();
}

// An answer longer than any the server has reason to send ends the command
// with its usual failure, before it is taken in.
TEST_F(Update, AnAnswerBeyondTheLimitFailsTheCheck) {
  ScriptedReply endless =
      testing_support::textReply(200, "{}",
                                 {testing_support::kJsonContentTypeLine,
                                  "Content-Length: " + std::to_string(64 * 1024 * 1024 + 1), "Connection: close"});
  // Keeps the server from adding a length of its own, so the client sees only the announced
  // 64*1024*1024 + 1 = 67108865 bytes, one above 64 MiB. The body itself is just two bytes: the
  // refusal has to come from the header.
  endless.contentLength = false;
  StartServer({endless});
  Start({Device(kSerialA)});
  // The text is taken from the linked curl, so the expectation follows that library's wording.
  Dialogs().Message(std::string("Update check failed: ") + curl_easy_strerror(CURLE_FILESIZE_EXCEEDED), "Error",
                    kStopStyle);
  SendMenu(&Window(), ID_UPDATE_MENUITEM);
  Settle();
  EXPECT_TRUE(Window().IsEnabled());
}

TEST_F(Update, AnUpdateDeclinedChangesNothing) {
  StartServer({jsonReply(VersionCurrent()),
               jsonReply({{"commands", {{"updateAvailable", true}, {"message", "Firmware 2.4 is available"}}}})});
  Start({Device(kSerialA)});
  // Taken before the command, to show afterwards that declining left the page as it was.
  const std::string page = PageText();
  Dialogs().Message(std::string("An updated version of the device firmware with serial no. ") + kSerialA +
                        " is available - do you want to install it now?",
                    "", kQuestionStyle, wxID_NO);
  SendMenu(&Window(), ID_UPDATE_MENUITEM);
  Settle();
  // The version check and the check-only request; a third would mean that the update had been
  // started in spite of the answer.
  EXPECT_EQ(Server().requests().size(), 2u);
  EXPECT_EQ(PageText(), page);
  EXPECT_TRUE(Window().IsEnabled());
  EXPECT_EQ(CWorkerTracker::iWorkers(), 0);
}

// The server drives the device through the manager: its frames reach the
// device, the device's answers reach the server, and each batch's message
// shows on the page while the window is greyed.
TEST_F(Update, TheFirmwareUpdateRelaysFramesAndShowsItsProgress) {
  // Starts at 1.15, so the two token-info answers around the installation can be told apart by
  // their minor version, 15 before and 16 after.
  devsim::DeviceSpec old = Device(kSerialA);
  old.firmwareMajor = 1;
  old.firmwareMinor = 15;
  const Bytes tokenInfo = devsim::ProtoWriter().varint(1, kGetTokenInfo).data();
  // Field 1 holds the function code as in the query above; fields 2 and 3 carry 1 and 16, the
  // version the device reports afterwards.
  const Bytes install = devsim::ProtoWriter().varint(1, kSetFirmware).varint(2, 1).varint(3, 16).varint(4, 300).data();
  // Each batch waits until the test has seen the message before it on the
  // page, however long the machine takes to show it.
  auto later = [](ScriptedReply reply) {
    reply.held = true;
    return reply;
  };
  // Seven replies: version check, device check, then five of the update itself, which are all
  // held. The loop below matches them with five releases, one before it starts and one for each of
  // the four batch messages it sees.
  StartServer({jsonReply(VersionCurrent()),
               jsonReply({{"commands", {{"updateAvailable", true}, {"message", "Firmware 1.16 is available"}}}}),
               later(jsonReply(
                   {{"session", "U-7"}, {"commands", {{"listDevices", true}, {"message", "Looking for the device"}}}})),
               later(jsonReply(Batch(kSerialA, {tokenInfo}, {{"message", "Reading the firmware version"}}))),
               later(jsonReply(
                   Batch(kSerialA, {install},
                         {{"message", "Installing firmware 1.16"}, {"cmdMeta", {{"0", {{"reconnectPort", true}}}}}}))),
               later(jsonReply(Batch(kSerialA, {tokenInfo}, {{"message", "Checking the new firmware"}}))),
               later(jsonReply({{"message", "Firmware updated to 1.16"}, {"error", false}}))});
  // The start-up page hints at the firmware upgrade.
  ExpectFirmwareHint();
  Start({old});
  Settle();
  // Start-up also reads token info; without this those queries would turn up among the relayed
  // frames compared at the end.
  Simulator().clearLogs(kSerialA);

  Dialogs().Message(std::string("An updated version of the device firmware with serial no. ") + kSerialA +
                        " is available - do you want to install it now?",
                    "", kQuestionStyle, wxID_YES);
  SendMenu(&Window(), ID_UPDATE_MENUITEM);
  Settle();
  EXPECT_EQ(PageText(), "Updating device firmware... please wait until it completes.");

  // The pages while the worker runs, each one once, and the window greyed
  // meanwhile.
  Dialogs().Message("Firmware updated to 1.16", "", kInfoStyle);
  // Begins with the page already on show, so that the loop does not take it for a new one and
  // release a reply too early.
  std::vector<std::string> pages{PageText()};
  Server().releaseHeldReply();
  bool shot = false;
  ASSERT_TRUE(PumpUntil(
      [&] {
        // Tested before the page is read: once the closing message has been shown the page is
        // emptied and the window enabled, and taking that for one more progress page would fail
        // the checks below.
        if (Dialogs().Remaining() == 0) return true;
        const std::string page = PageText();
        if (page != pages.back()) {
          pages.push_back(page);
          EXPECT_FALSE(Window().IsEnabled()) << "while showing " << page;
          // IsThisEnabled reads the button's own state. IsEnabled would be false merely because
          // the window around it is disabled, and would prove nothing about the button.
          EXPECT_FALSE(Window().m_refreshButton->IsThisEnabled()) << "while showing " << page;
          if (page == "Installing firmware 1.16" && !shot) {
            shot = true;
            Screenshot(&Window(), "firmware-progress");
          }
          Server().releaseHeldReply();  // the next batch, once this page has been seen
        }
        return false;
      },
      60000));
  Settle();
  EXPECT_THAT(pages,
              ElementsAre("Updating device firmware... please wait until it completes.", "Looking for the device",
                          "Reading the firmware version", "Installing firmware 1.16", "Checking the new firmware"));
  EXPECT_TRUE(Window().IsEnabled());
  EXPECT_TRUE(Window().m_refreshButton->IsThisEnabled());
  EXPECT_EQ(PageText(), "");

  // What the server sent reached the device, and the device's answers the server.
  const std::vector<LoggedRequest> requests = Server().requests();
  // The version check, the device check, the request that starts the update with checkOnly=false,
  // and four posts with results.
  ASSERT_EQ(requests.size(), 7u);
  EXPECT_EQ(requests[2].target, std::string("/updates/update?version=3.2&sn=") + kSerialA + "&checkOnly=false");
  std::vector<json> posted;
  for (const LoggedRequest& request : requests)
    if (request.method == "POST") posted.push_back(request.jsonBody());
  ASSERT_EQ(posted.size(), 4u);
  // The answer to listDevices, which names the attached device by its serial number.
  EXPECT_EQ(posted[0], json({{"devices", {kSerialA}}}));
  // posted[1] answers the first token-info batch, posted[2] the installation and posted[3] the
  // second token-info batch, so the minor version must go from 15 to 16.
  EXPECT_EQ(FirmwareMinorOf(Unbase64(posted[1]["deviceCmds"][0])), 15u);
  EXPECT_EQ(FirmwareMinorOf(Unbase64(posted[3]["deviceCmds"][0])), 16u);
  // Other requests the manager makes on its own account are left out. The raw bytes are compared,
  // so a frame that was decoded and written anew with any difference would show.
  std::vector<Bytes> frames;
  for (const devsim::Message& request : Simulator().requests(kSerialA))
    if (request.function() == kGetTokenInfo || request.function() == kSetFirmware) frames.push_back(request.raw);
  EXPECT_THAT(frames, ElementsAre(tokenInfo, install, tokenInfo));

  // The refresh finds the new firmware.
  gui_testing::Click(Window().m_refreshButton);
  EXPECT_THAT(PageText(), HasSubstr("Firmware Version:\n1.16"));
}

// The update's progress goes through the worker tracker: a window closed
// while the update runs receives none of it.
TEST_F(Update, ProgressAfterTheWindowWentReachesNothing) {
  auto held = [](ScriptedReply reply) {
    reply.held = true;
    return reply;
  };
  // Only the fourth reply is held. The test can thus close the window at a known point, with the
  // first results posted and their answer still to come.
  StartServer({jsonReply(VersionCurrent()),
               jsonReply({{"commands", {{"updateAvailable", true}, {"message", "Firmware 2.4 is available"}}}}),
               jsonReply({{"session", "U-8"}, {"commands", {{"listDevices", true}, {"message", "Looking"}}}}),
               held(jsonReply({{"listDevices", true}, {"message", "Still looking"}})),
               jsonReply({{"message", "Firmware updated"}, {"error", false}})});
  Start({Device(kSerialA)});
  Dialogs().Message(std::string("An updated version of the device firmware with serial no. ") + kSerialA +
                        " is available - do you want to install it now?",
                    "", kQuestionStyle, wxID_YES);
  SendMenu(&Window(), ID_UPDATE_MENUITEM);
  Settle();
  // The first results are posted; their answer waits until the window is
  // gone.
  ASSERT_TRUE(PumpUntil([&] { return Server().requests().size() == 4; }, 30000));
  // Clears itself when the window is destroyed. Destroy may put off the deletion of a top-level
  // window until the event loop runs, so the test pumps until the reference is empty.
  wxWeakRef<wxWindow> window(&Window());
  Window().Destroy();
  ASSERT_TRUE(PumpUntil([&] { return !window; }, 30000));
  // The window is gone, so the application must not keep a pointer to it.
  App().m_mainWindow = nullptr;
  Server().releaseHeldReply();
  // The late batch is carried out and its message sent before the next post.
  ASSERT_TRUE(PumpUntil([&] { return CWorkerTracker::iWorkers() == 0; }, 30000));
  // The fifth request is the post that follows the late batch: the worker finished its exchange
  // although no window was left.
  EXPECT_EQ(Server().requests().size(), 5u);
  // Gives messages still queued by the worker the time to be delivered, should any try to reach
  // the window.
  gui_testing::PumpFor(300);
  // Just the question from the start. The closing "Firmware updated" message has nowhere to
  // appear.
  EXPECT_EQ(Dialogs().Seen(), 1);
}

}  // namespace

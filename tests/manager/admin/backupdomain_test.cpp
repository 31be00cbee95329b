// The backup-domain dialog: joining a new device to the attached device's
// domain, and creating a domain, in exchanges with the update server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <wx/base64.h>
#include <wx/html/htmlwin.h>
#include <wx/msgdlg.h>

#include <nlohmann/json.hpp>

#include "admin_test_support.h"
#include "backupdomaindlg.h"
#include "mainwindow.h"
#include "proto_message.h"
#include "update_server.h"

using admin_testing::CAdminTest;
using admin_testing::kErrorStyle;
using admin_testing::kInfoStyle;
using admin_testing::kStopStyle;
using gui_testing::Click;
using gui_testing::SendMenu;
using nlohmann::json;
using testing::HasSubstr;
using testing_support::jsonReply;
using testing_support::LoggedRequest;
using testing_support::ScriptedReply;
using testing_support::UpdateServer;
using Bytes = std::vector<uint8_t>;

namespace {

// Runs the backup-domain dialog against a scripted update server and simulated devices, and checks
// both sides of the exchange. A test gives the server its replies in the order of the expected
// requests, starts the application and opens the dialog with a function that clicks its buttons
// and closes it. Each click runs a whole exchange: the first request names the attached device,
// and the replies then ask for a device list, an answer from the user or frames for the device.
// The recorded requests are read after the dialog has closed.
const char* const kMember = "D0A000000001";    // the device on the domain
const char* const kNewcomer = "D0A000000002";  // the device that joins
// The function code in the frame sent to the device, and the value the simulator's record of that
// request is compared with.
constexpr uint32_t kGetTokenInfo = 34;
// The window identifiers by which the tests find the dialog's two command buttons.
constexpr int kJoin = 10001;
constexpr int kCreate = 10002;

// A single field, number 1 with the value 34: the bytes 08 22, which Batch turns into the base64
// text "CCI=".
Bytes TokenInfoFrame() { return devsim::ProtoWriter().varint(1, kGetTokenInfo).data(); }

// One server command for the device with this serial number. The inner braces around the encoded
// frame make a JSON array of one element, as a list of frames is expected there.
json Batch(const std::string& serial, const Bytes& frame, const std::string& message) {
  return {{"serialNumber", serial},
          {"deviceCmds", {wxBase64Encode(frame.data(), frame.size()).utf8_string()}},
          {"message", message}};
}

class BackupDomain : public CAdminTest {
 protected:
  // Must run before the dialog's command, since the environment tells the application where the
  // server is. A second call replaces the server and with it the recorded requests.
  void StartServer(std::vector<ScriptedReply> replies) {
    m_server = std::make_unique<UpdateServer>(std::move(replies));
    m_server->exportEnvironment();
  }
  std::vector<LoggedRequest> Requests() { return m_server ? m_server->requests() : std::vector<LoggedRequest>{}; }
  // The dialog from the Tools menu, driven by act, which must close it.
  void OpenDialog(std::function<void(CBackupDomainDlg&)> act) {
    // The dialog is modal, so SendMenu returns only after act has closed it; act is therefore
    // queued first.
    Dialogs().Run<CBackupDomainDlg>(std::move(act));
    SendMenu(&Window(), ID_BACKUP_DOMAIN_MI);
    Settle();
  }
  // Keeps the order but leaves out requests of other methods. Where only the opening request is
  // not a POST, index i here is index i + 1 in Requests().
  std::vector<json> Posted() {
    std::vector<json> bodies;
    for (const LoggedRequest& request : Requests())
      if (request.method == "POST") bodies.push_back(request.jsonBody());
    return bodies;
  }

  std::unique_ptr<UpdateServer> m_server;
};

TEST_F(BackupDomain, ThePageExplainsDomains) {
  Start({Device(kMember)});
  OpenDialog([](CBackupDomainDlg& dialog) {
    EXPECT_EQ(dialog.GetTitle(), "Manage Vexor Backup Domain");
    // ToText gives the page as the user reads it, without tags, so the checks do not depend on the
    // markup.
    auto* page = dynamic_cast<wxHtmlWindow*>(dialog.FindWindow(10003));
    ASSERT_NE(page, nullptr);
    const std::string text(page->ToText().utf8_str());
    EXPECT_THAT(text, HasSubstr("Backups can only be restored to devices in the same backup domain."));
    EXPECT_THAT(text, HasSubstr("render backups made in the previous domain unusable."));
    EXPECT_THAT(text, HasSubstr("It is recommended to perform a factory reset after creating a new domain."));
    Click(&dialog, wxID_OK);
  });
}

// Without exactly one device attached, neither command reaches the server.
TEST_F(BackupDomain, NoneOrTwoDevices) {
  struct Case {
    std::vector<std::string> serials;
    const char* message;
  };
  for (const Case& c :
       {Case{{}, "No devices found."},
        Case{{kMember, kNewcomer}, "More than one device was found - ensure that only one device is plugged in."}}) {
    SCOPED_TRACE(c.message);
    // No reply is scripted, but a server that listens would still record a request sent by
    // mistake.
    StartServer({});
    std::vector<devsim::DeviceSpec> devices;
    for (const std::string& serial : c.serials) devices.push_back(Device(serial));
    Start(devices);
    OpenDialog([&](CBackupDomainDlg& dialog) {
      Dialogs().Message(c.message, "Error", kErrorStyle);
      Click(dialog.FindWindow(kJoin));
      Dialogs().Message(c.message, "Error", kErrorStyle);
      Click(dialog.FindWindow(kCreate));
      Click(&dialog, wxID_CANCEL);
    });
    EXPECT_TRUE(Requests().empty());
    // The next case starts the application again with other devices, so this one has to end first.
    StopApp();
  }
}

// The server asks for the new device; the user swaps the devices and says
// Yes; the server then drives the new device.
TEST_F(BackupDomain, AJoinWithADeviceSwapAtTheQuestion) {
  // The five replies are the opening with a device list, the question, a second device list, a
  // frame for the new device and the end. Only the first wraps its command in "commands" beside
  // the session; the later ones are the command itself.
  StartServer({jsonReply({{"session", "J-1"}, {"commands", {{"listDevices", true}, {"message", "Looking"}}}}),
               jsonReply({{"prompt", true}, {"message", "Insert the new device, then answer Yes."}}),
               jsonReply({{"listDevices", true}, {"message", "Finding the new device"}}),
               jsonReply(Batch(kNewcomer, TokenInfoFrame(), "Joining")),
               jsonReply({{"message", "Joined."}, {"error", false}})});
  Start({Device(kMember)});
  // Requests made during the start must not count against the check that the join sends the member
  // nothing.
  Simulator().clearLogs(kMember);
  OpenDialog([&](CBackupDomainDlg& dialog) {
    // The swap happens while the question is open, before Yes is returned, so the device list the
    // server asks for next finds the newcomer alone.
    AnswerBox(
        [&](wxMessageDialog& question) {
          EXPECT_EQ(question.GetMessage(), "Insert the new device, then answer Yes.");
          EXPECT_EQ(question.GetCaption(), "");
          EXPECT_EQ(question.GetMessageDialogStyle() & (wxYES_NO | wxCENTRE), wxYES_NO | wxCENTRE);
          Simulator().unplug(kMember);
          Simulator().plug(Device(kNewcomer));
        },
        wxID_YES);
    Dialogs().Message("Backup domain join succeeded.", "", kInfoStyle);
    Click(dialog.FindWindow(kJoin));
    Click(&dialog, wxID_OK);
  });
  const std::vector<LoggedRequest> requests = Requests();
  ASSERT_EQ(requests.size(), 5u);
  // The opening request carries the member's serial number, as that is the device attached at the
  // click.
  EXPECT_EQ(requests[0].target, std::string("/updates/joindomain?version=3.2&sn=") + kMember);
  // Yes is sent as 1; the next test shows that No is sent as 0.
  EXPECT_EQ(requests[2].body, R"({"promptResponse":1})");
  EXPECT_EQ(requests[2].header("session"), "J-1");
  const std::vector<json> posted = Posted();
  ASSERT_EQ(posted.size(), 4u);
  // The list before the swap holds the member only, the one in posted[2] the newcomer only.
  EXPECT_EQ(posted[0], json({{"devices", {kMember}}}));
  EXPECT_EQ(posted[2], json({{"devices", {kNewcomer}}}));
  // The last POST brings the device's answer to the frame, in base64. Decoded, its field 8 is a
  // nested message whose field 4 holds the serial number.
  const std::string answer = posted[3]["deviceCmds"][0].get<std::string>();
  const wxMemoryBuffer decoded = wxBase64Decode(answer.data(), answer.size());
  const auto* bytes = static_cast<const uint8_t*>(decoded.GetData());
  const devsim::Message tokenInfo = devsim::Message::parse(Bytes(bytes, bytes + decoded.GetDataLen()));
  const Bytes serial = tokenInfo.sub(8).bytes(4);
  // Compares the first 12 bytes, the length of the serial numbers used here.
  EXPECT_EQ(std::string(serial.begin(), serial.begin() + 12), kNewcomer);
  EXPECT_TRUE(FunctionCodes(kMember).empty()) << "no frame for the member";
  EXPECT_EQ(FunctionCodes(kNewcomer), std::vector<uint32_t>{kGetTokenInfo});
}

TEST_F(BackupDomain, NoAtTheQuestionTellsTheServerAndShowsNothing) {
  StartServer({jsonReply({{"session", "J-2"}, {"commands", {{"prompt", true}, {"message", "Join domain 7?"}}}}),
               jsonReply({{"message", "Join cancelled"}})});
  Start({Device(kMember)});
  OpenDialog([&](CBackupDomainDlg& dialog) {
    // Only the question is queued: after No neither a success nor a failure box is expected.
    Dialogs().Message("Join domain 7?", "", wxYES_NO | wxCENTRE, wxID_NO);
    Click(dialog.FindWindow(kJoin));
    Click(&dialog, wxID_CANCEL);
  });
  const std::vector<LoggedRequest> requests = Requests();
  // The refusal is still posted, in the session the opening reply gave, so the server learns of
  // it.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].body, R"({"promptResponse":0})");
  EXPECT_EQ(requests[1].header("session"), "J-2");
}

// Each command starts on a client of its own: a second Join sends what the
// first sent, without the first one's session.
TEST_F(BackupDomain, ASecondJoinSendsTheFirstOnesRequests) {
  const ScriptedReply question =
      jsonReply({{"session", "J-3"}, {"commands", {{"prompt", true}, {"message", "Join domain 7?"}}}});
  // Requests 0, 2 and 4 open a join; 1 and 3 are the two refusals. The last reply has no question
  // and no session, so that join ends with an error box.
  StartServer({question, jsonReply({{"message", "Join cancelled"}}), question, jsonReply({{"message", "cancelled"}}),
               jsonReply({{"commands", {{"message", "Not on a domain"}}}})});
  Start({Device(kMember)});
  OpenDialog([&](CBackupDomainDlg& dialog) {
    for (int join = 0; join < 2; ++join) {
      Dialogs().Message("Join domain 7?", "", wxYES_NO | wxCENTRE, wxID_NO);
      Click(dialog.FindWindow(kJoin));
    }
    // A reply without a question cannot go on.
    Dialogs().Message("Failed to initiate domain join: Not on a domain", "Error", kErrorStyle);
    Click(dialog.FindWindow(kJoin));
    Click(&dialog, wxID_CANCEL);
  });
  const std::vector<LoggedRequest> requests = Requests();
  ASSERT_EQ(requests.size(), 5u);
  // The openings after the first must match it in all headers. A client kept from the first join
  // would add its session J-3 here.
  for (size_t i : {2u, 4u}) {
    EXPECT_EQ(requests[i].method, requests[0].method);
    EXPECT_EQ(requests[i].target, requests[0].target);
    EXPECT_EQ(requests[i].headers, requests[0].headers) << "request " << i;
    EXPECT_EQ(requests[i].header("session"), std::nullopt);
  }
  EXPECT_EQ(requests[3].body, requests[1].body);
}

TEST_F(BackupDomain, CreateANewDomain) {
  // The first two replies serve one successful creation: a frame for the device, then a message
  // that ends it. The third answers the second click and fails through its error field.
  StartServer({jsonReply({{"session", "C-1"}, {"commands", Batch(kMember, TokenInfoFrame(), "Creating")}}),
               jsonReply({{"message", "Domain created"}}),
               jsonReply({{"commands", {{"error", true}, {"message", "Refused by policy"}}}})});
  Start({Device(kMember)});
  OpenDialog([&](CBackupDomainDlg& dialog) {
    Dialogs().Message("New backup domain created.", "", kInfoStyle);
    Click(dialog.FindWindow(kCreate));
    Dialogs().Message("Failed to create backup domain: Refused by policy", "Error", kErrorStyle);
    Click(dialog.FindWindow(kCreate));
    Click(&dialog, wxID_OK);
  });
  const std::vector<LoggedRequest> requests = Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].target, std::string("/updates/createdomain?version=3.2&sn=") + kMember);
  EXPECT_EQ(requests[2].header("session"), std::nullopt) << "a client of its own";
  // The only POST is the device's answer: one frame went out, so one answer comes back. With no
  // POST at all, at(0) throws and the test fails.
  EXPECT_EQ(Posted().at(0)["deviceCmds"].size(), 1u);
}

TEST_F(BackupDomain, AnUnreachableServerLeavesTheDialogUsable) {
  testing_support::RefusingPort refusing;
  // The last argument replaces a value that is already set. No scripted server is started here, so
  // the address leads to the port that refuses.
  setenv("VEXOR_UPDATE_SERVER", ("https://127.0.0.1:" + std::to_string(refusing.port())).c_str(), 1);
  Start({Device(kMember)});
  OpenDialog([&](CBackupDomainDlg& dialog) {
    Dialogs().Message("Update failed: Connection to server failed", "Error", kStopStyle);
    Click(dialog.FindWindow(kJoin));
    // The same box for the other command shows that the first failure left the dialog open and its
    // buttons working.
    Dialogs().Message("Update failed: Connection to server failed", "Error", kStopStyle);
    Click(dialog.FindWindow(kCreate));
    Click(&dialog, wxID_CANCEL);
  });
}

}  // namespace

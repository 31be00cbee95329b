// vexor_object_browser_exchanges: how many device exchanges the object
// browser's filling costs per object. The manager runs in this process (the
// GUI test harness: its own virtual X server, the dialog opened from the
// Tools menu) on one simulated device holding key pairs, secret keys and
// certificates made with pkcs11-tool; the simulator's request log gives the
// exchanges of each class: those after its search, divided by its objects.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "devsim_client.h"
#include "gui_testing.h"
#include "mainwindow.h"
#include "objectbrowserdlg.h"
#include "tools.h"

namespace {

const char* const kSerial = "DE5100000001";
constexpr int kObjectsPerClass = 4;
constexpr uint32_t kCloseSession = 12;
constexpr uint32_t kFindObjectsInit = 33;
constexpr uint32_t kFindObjectsFinal = 38;
constexpr int kGoalPerObject = 4;

// The classes in the order the browser fills them.
const char* const kClasses[] = {"private keys", "public keys", "certificates", "secret keys"};

class ObjectBrowserExchanges : public gui_testing::CManagerTest {
 protected:
  void SetUp() override {
    CManagerTest::SetUp();
    StartSimulator({Device(kSerial)});
    ASSERT_TRUE(StartApp());
    Window().m_userPassword = Simulator().userPin();
    Window().m_userSerial = kSerial;
  }

  void Tool(const std::string& arguments) {
    const testing_support::ToolRun run =
        testing_support::runTool("pkcs11-tool --module '" + testing_support::modulePath() + "' --login --pin " +
                                 Simulator().userPin() + " " + arguments);
    ASSERT_EQ(run.status, 0) << arguments << "\n" << run.output;
  }

  void MakeObjects() {
    const std::string der = WorkDir() + "/certificate.der";
    const std::string openssl = "openssl req -x509 -newkey rsa:2048 -nodes -keyout '" + WorkDir() +
                                "/certificate.key' -outform DER -out '" + der +
                                "' -subj /CN=bench -days 2 >/dev/null 2>&1";
    ASSERT_EQ(std::system(openssl.c_str()), 0);
    for (int i = 0; i < kObjectsPerClass; ++i) {
      const std::string n = std::to_string(i);
      Tool("--keypairgen --key-type rsa:1024 --id 6b0" + n + " --label pair" + n);
      Tool("--keygen --key-type AES:16 --id 730" + n + " --label secret" + n);
      Tool("--write-object '" + der + "' --type cert --id 630" + n + " --label cert" + n);
    }
  }
};

TEST_F(ObjectBrowserExchanges, PerObject) {
  MakeObjects();
  Simulator().clearLogs(kSerial);
  std::vector<devsim::Message> requests;
  Dialogs().Run<CObjectBrowserDlg>([&](CObjectBrowserDlg& dialog) {
    requests = Simulator().requests(kSerial);
    dialog.EndModal(wxID_OK);
  });
  gui_testing::SendMenu(&Window(), ID_BROWSE_MI);

  // Exchanges after each class's search ends, up to the next search or the
  // end of the session.
  std::vector<int> perClass;
  bool counting = false;
  for (const devsim::Message& request : requests) {
    const uint32_t function = static_cast<uint32_t>(request.u(1));
    if (function == kFindObjectsInit || function == kCloseSession) {
      counting = false;
    } else if (function == kFindObjectsFinal) {
      perClass.push_back(0);
      counting = true;
    } else if (counting) {
      ++perClass.back();
    }
  }
  ASSERT_EQ(perClass.size(), 4u);

  std::printf("\nObject browser, device exchanges while it fills (%zu in all, %d objects of each class):\n",
              requests.size(), kObjectsPerClass);
  bool met = true;
  for (size_t i = 0; i < perClass.size(); ++i) {
    const double each = static_cast<double>(perClass[i]) / kObjectsPerClass;
    std::printf("  %-14s %5.1f per object\n", kClasses[i], each);
    met = met && each <= kGoalPerObject;
  }
  std::printf("Goals\n  [%s] at most %d exchanges per key and per certificate\n", met ? "met" : "NOT MET",
              kGoalPerObject);
}

}  // namespace

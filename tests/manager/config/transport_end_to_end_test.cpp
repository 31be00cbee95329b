// End to end: the transport settings saved as the preferences dialog saves
// them point the next libvexor (a fresh process, as at the manager's next
// start) at the networked daemon; an empty address brings USB back.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "devices.h"
#include "lib_config_child.h"
#include "manager_environment.h"
#include "managerconfig/lib_config.h"
#include "recording_log.h"
#include "vexor/module_loader.h"

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::ChildHome;

namespace {

const std::string kFirst = "1F0000000011";
const std::string kSecond = "1F0000000012";

// Saves the transport settings through CLibConfig, as the dialog does.
json saveTransport(const ChildHome& home, const std::string& address, int port, const std::string& caFile) {
  return home.run([&] {
    testing_support::RecordingLog log;
    CLibConfig config(&log);
    config.LoadConfig();
    config.m_address = address;
    config.m_port = port;
    config.m_caFile = caFile;
    return json{config.SaveConfig(), log.lines().size()};
  });
}

// Loads the module (the copy at modulePath) through the manager's loader in
// a fresh process, from a working directory without a configuration file of
// its own, and names its slots.
json slotDescriptions(const ChildHome& home, const std::string& workDir, const std::string& modulePath) {
  return home.run([&] {
    if (chdir(workDir.c_str()) != 0) return json("no working directory");
    const int loaded = iLoadLib(&gs_p11Library, &g_ptr, modulePath.c_str());
    if (loaded != LOAD_OK) return json("load failed: " + std::to_string(loaded));
    json names = json::array();
    if (g_ptr->C_Initialize(nullptr) != CKR_OK) return json("C_Initialize failed");
    CK_SLOT_ID slots[8];
    CK_ULONG count = 8;
    if (g_ptr->C_GetSlotList(CK_TRUE, slots, &count) == CKR_OK) {
      for (CK_ULONG i = 0; i < count; ++i) {
        CK_SLOT_INFO info;
        if (g_ptr->C_GetSlotInfo(slots[i], &info) != CKR_OK) continue;
        std::string name(reinterpret_cast<const char*>(info.slotDescription), sizeof info.slotDescription);
        name.erase(name.find_last_not_of(' ') + 1);
        names.push_back(name);
      }
    }
    g_ptr->C_Finalize(nullptr);
    releaseLib(gs_p11Library);
    return names;
  });
}

TEST(TransportEndToEnd, DaemonThenUsbAgain) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as a user without a password entry";
  devsim::SimulatorOptions options =
      testing_support::devices({testing_support::device(kFirst), testing_support::device(kSecond)});
  options.tls.enabled = true;
  devsim::Simulator sim(options);
  // The children run as another user: they need the hidapi stand-in's socket.
  fs::permissions(sim.dir(), fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
  fs::permissions(sim.hidSocket(), fs::perms::all);

  ChildHome home;
  // The children are forked from this program, which has the hidapi stand-in
  // already; the module they load must lie where their user can read it.
  const std::string module = home.moduleCopy();
  if (module.empty()) GTEST_SKIP() << "no folder that a user without a password entry can enter: " << home.path();
  const std::string caFile = home.path() + "/daemon-ca.pem";
  fs::copy_file(sim.tlsCaFile(), caFile);
  fs::permissions(caFile, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const std::string workDir = home.path() + "/work";
  fs::create_directory(workDir);
  fs::permissions(workDir, fs::perms::all);

  EXPECT_EQ(slotDescriptions(home, workDir, module), json({"Vexor USB", "Vexor USB"}));

  EXPECT_EQ(saveTransport(home, "localhost", sim.tlsPort(), caFile), json({true, 0}));
  const json saved = json::parse(testing_support::fileText(home.configFile()));
  EXPECT_EQ(saved["transport"], json({{"address", "localhost"}, {"port", sim.tlsPort()}, {"cacertbundle", caFile}}));
  EXPECT_EQ(slotDescriptions(home, workDir, module), json({"Vexor"}));

  EXPECT_EQ(saveTransport(home, "", sim.tlsPort(), caFile), json({true, 0}));
  EXPECT_EQ(testing_support::fileText(home.configFile()), "{\n    \"transport\": {}\n}\n");
  EXPECT_EQ(slotDescriptions(home, workDir, module), json({"Vexor USB", "Vexor USB"}));
}

}  // namespace

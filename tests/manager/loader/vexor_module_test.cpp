// libvexor loaded by the manager's loader on simulated devices: accepted as
// the maker's module with all its vendor functions, and usable through the
// globals afterwards.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "devices.h"
#include "loader_state.h"
#include "log_capture.h"
#include "manager_environment.h"
#include "vexor/module_loader.h"
#include "work_dir.h"

using testing_support::device;
using testing_support::LogRecord;
using testing_support::ScopedLogCapture;

namespace {

const std::string kFirst = "1F0000000001";
const std::string kSecond = "1F0000000002";

// One load, the checks of a command through the globals, one release.
void loadUseAndRelease(devsim::Simulator& sim) {
  const std::string path = testing_support::builtModulePath();
  testing_support::resetLoaderGlobals();
  ScopedLogCapture log;
  ASSERT_EQ(iLoadLib(&gs_p11Library, &g_ptr, path.c_str()), LOAD_OK);
  EXPECT_EQ(log.records(), (std::vector<LogRecord>{{'M', "Loading module at " + path}}));
  EXPECT_EQ(gs_vexorFunctions.flag, VEXOR_VENDOR_FLAG_ALL);

  // Each table entry is the module's export of that name.
  void* probe = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_EQ(probe, gs_p11Library);
  static const char* const names[VEXOR_VENDOR_FUNCTION_COUNT] = VEXOR_VENDOR_FUNCTION_NAMES;
  const auto pointers = testing_support::tablePointers(gs_vexorFunctions);
  for (int i = 0; i < VEXOR_VENDOR_FUNCTION_COUNT; ++i) EXPECT_EQ(pointers[i], dlsym(probe, names[i])) << names[i];
  dlclose(probe);

  // The loader finalised the module again.
  CK_INFO info;
  EXPECT_EQ(g_ptr->C_GetInfo(&info), CKR_CRYPTOKI_NOT_INITIALIZED);
  EXPECT_EQ(g_ptr->C_Finalize(nullptr), CKR_CRYPTOKI_NOT_INITIALIZED);

  // The raw port functions work without C_Initialize.
  DeviceSerialList serials = gs_vexorFunctions.pListDevices(0x0483, 0xA2AC);
  ASSERT_NE(serials, nullptr);
  std::vector<std::string> listed;
  for (char** serial = serials; *serial != nullptr; ++serial) listed.emplace_back(*serial);
  gs_vexorFunctions.vFreeDeviceList(serials);
  EXPECT_EQ(listed, (std::vector<std::string>{kFirst, kSecond}));

  // A command's bracket: C_Initialize, the devices as slots, a vendor call.
  ASSERT_EQ(g_ptr->C_Initialize(nullptr), CKR_OK);
  CK_ULONG count = 0;
  EXPECT_EQ(g_ptr->C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
  EXPECT_EQ(count, 2u);
  CK_TOKEN_INFO token;
  ASSERT_EQ(g_ptr->C_GetTokenInfo(1, &token), CKR_OK);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(token.serialNumber), sizeof token.serialNumber),
            kSecond + std::string(sizeof token.serialNumber - kSecond.size(), ' '));
  sim.clearLogs(kSecond);
  tVEXORConfig config = {};
  config.version = 1;
  config.size = sizeof config;
  EXPECT_EQ(gs_vexorFunctions.u32GetTokenConfig(1, &config), 0u);
  EXPECT_FALSE(sim.requests(kSecond).empty());
  EXPECT_EQ(g_ptr->C_Finalize(nullptr), CKR_OK);

  releaseLib(gs_p11Library);
  EXPECT_EQ(dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "the module stayed loaded";
}

TEST(VexorModule, LoadedTwiceInOneProcessOnSimulatedDevices) {
  devsim::Simulator sim(testing_support::devices({device(kFirst), device(kSecond)}));
  testing_support::ScopedWorkDir dir;  // the module's configuration: logging off
  // The second load gets a fresh module, as after a change of preferences.
  loadUseAndRelease(sim);
  loadUseAndRelease(sim);
}

}  // namespace

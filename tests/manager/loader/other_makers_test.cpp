// PKCS#11 modules of other makers: accepted as plain PKCS#11 modules, with
// the vendor features off.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "loader_state.h"
#include "log_capture.h"
#include "vexor/module_loader.h"
#include "work_dir.h"

using testing_support::LogRecord;
using testing_support::ScopedLogCapture;
using testing_support::ScopedWorkDir;

namespace {

// Counts by substring and ignores the level, so a test can demand exactly one mention of a maker,
// or none of a kind of message.
size_t recordsContaining(const ScopedLogCapture& log, const std::string& text) {
  return std::count_if(log.records().begin(), log.records().end(),
                       [&](const LogRecord& record) { return record.text.find(text) != std::string::npos; });
}

// Compares level and text for equality, so the right text logged at another level does not count.
bool hasRecord(const ScopedLogCapture& log, const LogRecord& wanted) {
  return std::find(log.records().begin(), log.records().end(), wanted) != log.records().end();
}

TEST(OtherMakers, SoftHsm2) {
  ScopedWorkDir dir("");
  std::filesystem::create_directory(dir.file("tokens"));
  dir.write("softhsm2.conf", "directories.tokendir = " + dir.file("tokens") + "\nobjectstore.backend = file\n");
  // SoftHSM finds its token directory through this variable, so it has to be set before the module
  // is loaded and initialised.
  setenv("SOFTHSM2_CONF", dir.file("softhsm2.conf").c_str(), 1);
  setenv("HOME", dir.path().c_str(), 1);
  // The globals belong to the whole process; without the reset, values from an earlier test could
  // pass for this load's results.
  testing_support::resetLoaderGlobals();

  ScopedLogCapture log;
  ASSERT_EQ(iLoadLib(&gs_p11Library, &g_ptr, "/usr/lib/softhsm/libsofthsm2.so"), LOAD_OK);
  EXPECT_EQ(gs_vexorFunctions.flag, 0);
  EXPECT_EQ(recordsContaining(log, "SoftHSM"), 1u);
  EXPECT_TRUE(hasRecord(log, {'M', "Library manufacturer: SoftHSM"}));
  // No remark on the version is expected here, unlike in the OpenSc test.
  EXPECT_EQ(recordsContaining(log, "PKCS#11 version"), 0u);

  // Usable through the globals.
  ASSERT_EQ(g_ptr->C_Initialize(nullptr), CKR_OK);
  // A null list asks for the count alone, and CK_FALSE includes slots without a token, so the
  // empty token directory still gives at least 1.
  CK_ULONG count = 0;
  EXPECT_EQ(g_ptr->C_GetSlotList(CK_FALSE, nullptr, &count), CKR_OK);
  EXPECT_GE(count, 1u);  // the free slot for a new token
  EXPECT_EQ(g_ptr->C_Finalize(nullptr), CKR_OK);
  // Comes last because g_ptr points into the module and must not be called once it is unloaded.
  releaseLib(gs_p11Library);
}

TEST(OtherMakers, OpenSc) {
  ScopedWorkDir dir("");
  setenv("HOME", dir.path().c_str(), 1);
  testing_support::resetLoaderGlobals();

  ScopedLogCapture log;
  ASSERT_EQ(iLoadLib(&gs_p11Library, &g_ptr, "/usr/lib/x86_64-linux-gnu/opensc-pkcs11.so"), LOAD_OK);
  EXPECT_EQ(gs_vexorFunctions.flag, 0);
  // An old version costs a warning only: the load above still returned LOAD_OK.
  EXPECT_TRUE(hasRecord(log, {'W', "PKCS#11 version is old: 20"}));
  EXPECT_TRUE(hasRecord(log, {'M', "Library manufacturer: OpenSC Project"}));
  releaseLib(gs_p11Library);
}

}  // namespace

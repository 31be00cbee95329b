// The loader's checks, one fixture module per case: result, log records,
// the globals afterwards and whether the module was finalised again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture_file.h"
#include "loader_state.h"
#include "log_capture.h"
#include "vexor/module_loader.h"

using testing_support::FixtureFile;
using testing_support::LoaderGlobals;
using testing_support::LogRecord;
using testing_support::ScopedLogCapture;

namespace {

// The toolkit's record for a name the fixture file does not export, with the
// dynamic loader's own text.
LogRecord missingSymbol(const std::string& variant, const std::string& name) {
  const std::string path = testing_support::fixturePath(variant);
  return {'E', "Couldn't find symbol '" + name + "' in a dynamic library: " + path + ": undefined symbol: " + name};
}

// The toolkit's records for a fixture without any of the vendor functions,
// in the order the loader looks them up.
std::vector<LogRecord> noVendorFunctions(const std::string& variant) {
  std::vector<LogRecord> records;
  for (const char* name :
       {"u32GetTokenConfig", "u32SetMaxLoginFailCnt", "u32SetSessionTimeout", "u32SetPasswordLengths",
        "u32SetBitOptions", "bReadLogEntries", "u32FactoryReset", "u32BackupStorage", "u32RestoreStorage", "pOpenPort",
        "vClosePort", "bWrite", "bRead", "pListDevices", "vFreeDeviceList"})
    records.push_back(missingSymbol(variant, name));
  return records;
}

std::vector<LogRecord> operator+(std::vector<LogRecord> first, const std::vector<LogRecord>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

struct LoadCase {
  const char* variant;
  int result;
  bool initialized;                // C_Initialize was called
  bool finalized;                  // C_Finalize was called
  uint8_t flag;                    // of the vendor table after a successful load
  std::vector<LogRecord> records;  // after "Loading module at <path>"
};

void PrintTo(const LoadCase& c, std::ostream* out) { *out << c.variant; }

const std::vector<LogRecord> kTooOld = {{'E', "Vexor library version too old."}, {'E', "Library load failed 80000000"}};
const uint8_t kAll = VEXOR_VENDOR_FLAG_ALL;

const LoadCase kCases[] = {
    {"maker_2_10", LOAD_OK, true, true, kAll, {}},
    {"maker_1_6", LOAD_OK, true, true, kAll, {}},
    {"maker_extra_words", LOAD_OK, true, true, kAll, {}},
    {"maker_1_5", LOAD_NOT_ACCEPTED, true, true, 0, kTooOld},
    {"maker_0_9", LOAD_NOT_ACCEPTED, true, true, 0, kTooOld},
    {"list_3_0", LOAD_NOT_ACCEPTED, false, false, 0, {{'E', "PKCS#11 version is not supported."}}},
    {"list_2_20", LOAD_OK, true, true, kAll, {{'W', "PKCS#11 version is old: 20"}}},
    {"list_with_error", LOAD_OK, true, true, kAll, {}},
    {"initialize_fails", LOAD_NOT_ACCEPTED, true, false, 0, {{'E', "C_Initialize failed 5"}}},
    {"get_info_fails", LOAD_NOT_ACCEPTED, true, true, 0, {{'E', "Library load failed 30"}}},
    {"no_read_log",
     LOAD_VENDOR_FUNCTION_MISSING,
     true,
     true,
     0,
     {missingSymbol("no_read_log", "bReadLogEntries"), {'E', "Function not found: 8"}}},
    {"no_get_function_list",
     LOAD_NO_FUNCTION_LIST,
     false,
     false,
     0,
     {missingSymbol("no_get_function_list", "C_GetFunctionList")}},
    {"null_list", LOAD_NO_FUNCTION_LIST, false, false, 0, {}},
    {"null_list_with_error",
     LOAD_NO_FUNCTION_LIST,
     false,
     false,
     0,
     {{'E', "C_GetFunctionList failed...error no = 0x2"}}},
    {"other_maker", LOAD_OK, true, true, 0,
     std::vector<LogRecord>{{'M', "Library manufacturer: Other Maker Inc"}} + noVendorFunctions("other_maker")},
    // Exporting the vendor names does not make another maker's module the maker's.
    {"other_maker_with_vendor_names", LOAD_OK, true, true, 0, {{'M', "Library manufacturer: Other Maker Inc"}}},
    // A manufacturer ID that fills the field has no NUL after it.
    {"other_maker_full_field", LOAD_OK, true, true, 0,
     std::vector<LogRecord>{{'M', "Library manufacturer: ABCDEFGHIJKLMNOPQRSTUVWXYZ-32-ch"}} +
         noVendorFunctions("other_maker_full_field")},
};

class LoaderCase : public ::testing::TestWithParam<LoadCase> {
 protected:
  void SetUp() override { testing_support::resetLoaderGlobals(); }
};

// Loaded for the manager after a good module: what the case leaves in the
// globals, and what it logs.
TEST_P(LoaderCase, AfterAGoodModule) {
  const LoadCase& c = GetParam();
  FixtureFile previous("maker_2_10");
  FixtureFile fixture(c.variant);
  ASSERT_NE(fixture.handle(), nullptr) << dlerror();

  void* handle = nullptr;
  ASSERT_EQ(iLoadLib(&handle, &g_ptr, previous.path().c_str()), LOAD_OK);
  gs_p11Library = handle;
  const LoaderGlobals before = LoaderGlobals::now();

  // The counters run on over both loads when the two are the same file.
  const int initializeCalls = fixture.initializeCalls();
  const int finalizeCalls = fixture.finalizeCalls();

  ScopedLogCapture log;
  const int result = iLoadLib(&gs_p11Library, &g_ptr, fixture.path().c_str());
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(log.records(), (std::vector<LogRecord>{{'M', "Loading module at " + fixture.path()}} + c.records));

  EXPECT_EQ(fixture.initializeCalls() - initializeCalls, c.initialized ? 1 : 0);
  EXPECT_EQ(fixture.finalizeCalls() - finalizeCalls, c.finalized ? 1 : 0);
  if (c.initialized) {
    EXPECT_EQ(fixture.initializeFlags(), CKF_OS_LOCKING_OK);
    EXPECT_FALSE(fixture.initializeHadMutexFunctions());
  }

  if (result == LOAD_OK) {
    EXPECT_EQ(gs_p11Library, fixture.handle());
    EXPECT_EQ(g_ptr, fixture.functionList());
    EXPECT_EQ(gs_vexorFunctions.flag, c.flag);
    releaseLib(gs_p11Library);
  } else {
    // No module in use, and the handle still that of the module before.
    EXPECT_EQ(gs_p11Library, before.library);
    EXPECT_EQ(g_ptr, nullptr);
    EXPECT_EQ(gs_vexorFunctions.flag, 0);
  }
  releaseLib(handle);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, LoaderCase, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LoadCase>& info) {
                           return std::string(info.param.variant);
                         });

TEST(Loader, MakersModuleFillsTheTableWithItsExports) {
  testing_support::resetLoaderGlobals();
  FixtureFile fixture("maker_1_6");
  ASSERT_EQ(iLoadLib(&gs_p11Library, &g_ptr, fixture.path().c_str()), LOAD_OK);
  static const char* const names[VEXOR_VENDOR_FUNCTION_COUNT] = VEXOR_VENDOR_FUNCTION_NAMES;
  const auto pointers = testing_support::tablePointers(gs_vexorFunctions);
  for (int i = 0; i < VEXOR_VENDOR_FUNCTION_COUNT; ++i) {
    EXPECT_NE(pointers[i], nullptr) << names[i];
    EXPECT_EQ(pointers[i], fixture.symbol(names[i])) << names[i];
  }
  releaseLib(gs_p11Library);
}

TEST(Loader, FileThatDoesNotLoadChangesNothing) {
  testing_support::resetLoaderGlobals();
  FixtureFile good("maker_2_10");
  ASSERT_EQ(iLoadLib(&gs_p11Library, &g_ptr, good.path().c_str()), LOAD_OK);
  const LoaderGlobals before = LoaderGlobals::now();

  ScopedLogCapture log;
  const std::string missing = testing_support::fixturePath("missing");
  EXPECT_EQ(iLoadLib(&gs_p11Library, &g_ptr, missing.c_str()), LOAD_NO_FUNCTION_LIST);
  EXPECT_TRUE(LoaderGlobals::now() == before);
  ASSERT_EQ(log.records().size(), 2u);
  EXPECT_EQ(log.records()[0], (LogRecord{'M', "Loading module at " + missing}));
  // The toolkit reports the loader's own error text.
  EXPECT_EQ(log.records()[1].level, 'E');
  EXPECT_NE(log.records()[1].text.find("No such file or directory"), std::string::npos) << log.records()[1].text;
  releaseLib(gs_p11Library);
}

TEST(Loader, PathWithoutExtensionGetsTheModuleSuffix) {
  testing_support::resetLoaderGlobals();
  FixtureFile fixture("maker_2_10");
  std::string withoutExtension = fixture.path();
  withoutExtension.resize(withoutExtension.size() - 3);
  ScopedLogCapture log;
  ASSERT_EQ(iLoadLib(&gs_p11Library, &g_ptr, withoutExtension.c_str()), LOAD_OK);
  EXPECT_EQ(gs_p11Library, fixture.handle());
  EXPECT_EQ(log.records(), (std::vector<LogRecord>{{'M', "Loading module at " + withoutExtension}}));
  releaseLib(gs_p11Library);
}

TEST(Loader, ReleaseUnloadsTheFileAndIgnoresNull) {
  testing_support::resetLoaderGlobals();
  const std::string path = testing_support::fixturePath("maker_2_10");
  ASSERT_EQ(iLoadLib(&gs_p11Library, &g_ptr, path.c_str()), LOAD_OK);
  void* probe = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_EQ(probe, gs_p11Library);
  dlclose(probe);
  releaseLib(gs_p11Library);
  EXPECT_EQ(dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
  releaseLib(nullptr);
}

}  // namespace

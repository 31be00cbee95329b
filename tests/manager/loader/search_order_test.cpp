// Where the loader looks for the module when the preferences name none:
// VEXOR_LIBRARY, else the resources directory; after a failed load there,
// the working directory. Each case in its own process, as the search runs
// once per manager start.
#include <gtest/gtest.h>
#include <wx/stdpaths.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fixture_file.h"
#include "loader_state.h"
#include "log_capture.h"
#include "manager_environment.h"
#include "vexor/module_loader.h"
#include "work_dir.h"

namespace fs = std::filesystem;
using testing_support::FixtureFile;
using testing_support::ScopedLogCapture;
using testing_support::ScopedWorkDir;

namespace {

// A working directory, and an installation prefix whose resources directory
// is share/<application name>; either may hold a libvexor.so linking to a
// fixture module.
class ModuleSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::resetLoaderGlobals();
    unsetenv("VEXOR_LIBRARY");
    fs::create_directories(resourcesDir());
    wxStandardPaths::Get().SetInstallPrefix(wxString::FromUTF8(prefix()));
  }
  void TearDown() override { releaseLib(gs_p11Library); }

  std::string prefix() const { return dir.file("prefix"); }
  std::string resourcesDir() const { return prefix() + "/share/" + testing_support::kApplicationName; }
  std::string workModule() const { return dir.path() + "/libvexor.so"; }
  std::string resourcesModule() const { return resourcesDir() + "/libvexor.so"; }

  // The paths the loader tried, in order.
  std::vector<std::string> tried() const {
    std::vector<std::string> paths;
    for (const auto& record : log.records())
      if (record.text.rfind("Loading module at ", 0) == 0) paths.push_back(record.text.substr(18));
    return paths;
  }

  ScopedWorkDir dir{""};
  FixtureFile inResources{"maker_1_6"};
  FixtureFile inWorkDir{"maker_2_10"};
  FixtureFile named{"other_maker"};
  ScopedLogCapture log;
};

TEST_F(ModuleSearch, VariableNamesTheModule) {
  fs::create_symlink(inResources.path(), resourcesModule());
  setenv("VEXOR_LIBRARY", named.path().c_str(), 1);
  EXPECT_EQ(iLoadLib(&gs_p11Library), LOAD_OK);
  EXPECT_EQ(tried(), std::vector<std::string>{named.path()});
  EXPECT_EQ(gs_p11Library, named.handle());
  EXPECT_EQ(g_ptr, named.functionList());
}

TEST_F(ModuleSearch, MissingVariableModuleFallsToTheWorkingDirectoryNotResources) {
  fs::create_symlink(inResources.path(), resourcesModule());
  fs::create_symlink(inWorkDir.path(), workModule());
  const std::string missing = dir.file("missing/libvexor.so");
  setenv("VEXOR_LIBRARY", missing.c_str(), 1);
  EXPECT_EQ(iLoadLib(&gs_p11Library), LOAD_OK);
  EXPECT_EQ(tried(), (std::vector<std::string>{missing, workModule()}));
  EXPECT_EQ(gs_p11Library, inWorkDir.handle());
  EXPECT_EQ(gs_vexorFunctions.flag, VEXOR_VENDOR_FLAG_ALL);
}

TEST_F(ModuleSearch, MissingVariableModuleAndNoneInTheWorkingDirectory) {
  const std::string missing = dir.file("missing.so");
  setenv("VEXOR_LIBRARY", missing.c_str(), 1);
  EXPECT_EQ(iLoadLib(&gs_p11Library), LOAD_NO_FUNCTION_LIST);
  EXPECT_EQ(tried(), (std::vector<std::string>{missing, workModule()}));
  EXPECT_EQ(gs_p11Library, nullptr);
  EXPECT_EQ(g_ptr, nullptr);
}

TEST_F(ModuleSearch, EmptyVariableIsAnEmptyPath) {
  fs::create_symlink(inResources.path(), resourcesModule());
  fs::create_symlink(inWorkDir.path(), workModule());
  setenv("VEXOR_LIBRARY", "", 1);
  EXPECT_EQ(iLoadLib(&gs_p11Library), LOAD_OK);
  EXPECT_EQ(tried(), (std::vector<std::string>{"", workModule()}));
  EXPECT_EQ(gs_p11Library, inWorkDir.handle());
}

TEST_F(ModuleSearch, ResourcesDirectoryFirst) {
  fs::create_symlink(inResources.path(), resourcesModule());
  fs::create_symlink(inWorkDir.path(), workModule());
  EXPECT_EQ(iLoadLib(&gs_p11Library), LOAD_OK);
  EXPECT_EQ(tried(), std::vector<std::string>{resourcesModule()});
  EXPECT_EQ(gs_p11Library, inResources.handle());
}

TEST_F(ModuleSearch, WorkingDirectoryWhenResourcesHaveNone) {
  fs::create_symlink(inWorkDir.path(), workModule());
  EXPECT_EQ(iLoadLib(&gs_p11Library), LOAD_OK);
  EXPECT_EQ(tried(), (std::vector<std::string>{resourcesModule(), workModule()}));
  EXPECT_EQ(gs_p11Library, inWorkDir.handle());
}

// A module in the resources directory that is refused is followed by the
// working directory too; the result is that of the last load.
TEST_F(ModuleSearch, RefusedResourcesModuleFallsToTheWorkingDirectory) {
  FixtureFile tooOld("maker_1_5");
  fs::create_symlink(tooOld.path(), resourcesModule());
  EXPECT_EQ(iLoadLib(&gs_p11Library), LOAD_NO_FUNCTION_LIST);
  EXPECT_EQ(tried(), (std::vector<std::string>{resourcesModule(), workModule()}));
}

// The build tree is laid out as an installation: its resources directory
// holds a link to the built module, which the search finds there.
TEST(BuildTree, ResourcesDirectoryHoldsTheBuiltModule) {
  testing_support::resetLoaderGlobals();
  const std::string link = testing_support::buildResourcesDir() + "/libvexor.so";
  EXPECT_EQ(fs::canonical(link), fs::canonical(testing_support::builtModulePath()));

  ScopedWorkDir dir;  // the module's configuration: logging off
  unsetenv("VEXOR_LIBRARY");
  wxStandardPaths::Get().SetInstallPrefix(
      wxString::FromUTF8(fs::path(testing_support::buildResourcesDir()).parent_path().parent_path().string()));
  ScopedLogCapture log;
  ASSERT_EQ(iLoadLib(&gs_p11Library), LOAD_OK);
  EXPECT_EQ(log.records(), (std::vector<testing_support::LogRecord>{{'M', "Loading module at " + link}}));
  EXPECT_EQ(gs_vexorFunctions.flag, VEXOR_VENDOR_FLAG_ALL);
  releaseLib(gs_p11Library);
}

}  // namespace

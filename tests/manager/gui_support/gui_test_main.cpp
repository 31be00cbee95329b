// The main of the manager's GUI test programs: its own virtual X server, a
// private HOME, the application object created as the program creates it,
// and every wx assertion turned into a test failure.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <wx/app.h>
#include <wx/stdpaths.h>

#include <filesystem>
#include <string>

#include "screenshots.h"
#include "vexorconfigapp.h"
#include "xvfb.h"

namespace {

void FailOnAssert(const wxString& file, int line, const wxString& function, const wxString& condition,
                  const wxString& message) {
  const std::string where(file.utf8_str());
  ADD_FAILURE_AT(where.c_str(), line) << "wx assertion \"" << condition.utf8_str() << "\" failed in "
                                      << function.utf8_str() << ": " << message.utf8_str();
}

// Nothing of GTK, GLib or the manager reaches the real home directory, a
// session bus or the user's locale.
std::string PrepareEnvironment() {
  char pattern[] = "/tmp/vexor-gui-XXXXXX";
  const std::string root = mkdtemp(pattern) ? pattern : "/tmp";
  for (const char* dir : {"/home", "/config", "/data", "/cache", "/runtime"})
    std::filesystem::create_directories(root + dir);
  std::filesystem::permissions(root + "/runtime", std::filesystem::perms::owner_all);
  setenv("HOME", (root + "/home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
  setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (root + "/runtime").c_str(), 1);
  setenv("LANG", "C.UTF-8", 1);
  unsetenv("LC_ALL");
  unsetenv("LANGUAGE");
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("GSETTINGS_BACKEND", "memory", 1);
  setenv("GDK_BACKEND", "x11", 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
  return root;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();  // test discovery needs no display

  const std::string root = PrepareEnvironment();
  int result = 1;
  {
    gui_testing::CXvfb display;
    static char programName[] = "vexor-manager";
    static char* wxArgv[] = {programName, nullptr};
    int wxArgc = 1;
    wxApp::SetInstance(new VEXORConfigApp);
    if (!wxEntryStart(wxArgc, wxArgv)) {
      fprintf(stderr, "cannot start the toolkit on display %s\n", display.display().c_str());
      return 1;
    }
    wxSetAssertHandler(FailOnAssert);
    // The program's resources directory is <prefix>/share/<application name>.
    wxStandardPaths::Get().SetInstallPrefix(VEXOR_MANAGER_PREFIX);
    gui_testing::InstallShowScreenshots();
    // The tests run inside the main event loop, as the program's commands
    // do; closing a test's last window does not end it.
    wxTheApp->SetExitOnFrameDelete(false);
    wxTheApp->CallAfter([&result] {
      result = RUN_ALL_TESTS();
      wxTheApp->ExitMainLoop();
    });
    wxTheApp->MainLoop();
    wxEntryCleanup();
  }
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  return result;
}

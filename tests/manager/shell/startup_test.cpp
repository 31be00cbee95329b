// Start-up as the program runs it: log file, preferences, module load, the
// weekly update check and the main window.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <wx/datetime.h>
#include <wx/listctrl.h>
#include <wx/log.h>
#include <wx/stdpaths.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "gui_testing.h"
#include "mainwindow.h"
#include "shell_test_support.h"
#include "update_server.h"
#include "vexorconfigapp.h"
#include "workertracker.h"

using gui_testing::CManagerTest;
using gui_testing::PumpFor;
using gui_testing::PumpUntil;
using gui_testing::ReadFile;
using gui_testing::WriteFile;
using shell_testing::Lines;
using shell_testing::Preferences;
using testing::ContainsRegex;
using testing::HasSubstr;
using testing::MatchesRegex;
using testing_support::jsonReply;
using testing_support::UpdateServer;

namespace {

// Each group stands for a part that varies between runs: the time with its fraction, then the
// thread id. The anchors and the escaped dots make the rest of the line match literally.
const char* const kStartLine =
    R"(^[0-2][0-9]:[0-5][0-9]:[0-5][0-9]:[0-9]+ T:[0-9]+ \(M\): Calderix Device Manager V3\.2 starting\.\.\.$)";

std::string Today() { return std::string(wxDateTime::Now().FormatISODate().utf8_str()); }

// Throws on text that is not valid JSON, so a damaged preferences file fails the test that reads
// it.
nlohmann::json Json(const std::string& text) { return nlohmann::json::parse(text); }

// Every text a window and its children show.
std::string Texts(wxWindow* window) {
  // A list control's label does not contain its items, so these are read one by one. The recursion
  // then adds the texts of all nested children.
  std::string texts = std::string(window->GetLabel().utf8_str()) + "\n";
  if (auto* list = dynamic_cast<wxListCtrl*>(window))
    for (long item = 0; item < list->GetItemCount(); ++item)
      texts += std::string(list->GetItemText(item).utf8_str()) + "\n";
  for (wxWindow* child : window->GetChildren()) texts += Texts(child);
  return texts;
}

class Startup : public CManagerTest {
 protected:
  // The last check written at start-up lies within a minute of now.
  static bool bRecent(const std::string& lastCheck) {
    wxDateTime written;
    // Text that is not an ISO date and time counts as not recent, so a missing or malformed value
    // fails the check.
    if (!written.ParseISOCombined(lastCheck, 'T')) return false;
    // Abs() accepts a difference in either direction: 59 seconds before or after now pass, 60 do
    // not.
    return (wxDateTime::Now() - written).Abs().GetSeconds() < 60;
  }
  // A stand-in browser first in PATH: it writes the address it was given.
  std::string InstallBrowser() {
    const std::string bin = WorkDir() + "/bin";
    std::filesystem::create_directories(bin);
    const std::string opened = WorkDir() + "/opened.txt";
    // printf '%s' adds no line end, so the file can be compared directly with the expected
    // address.
    WriteFile(bin + "/xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > '" + opened + "'\n");
    // Without the execute permission the search through PATH would pass over this file and go on
    // to a real xdg-open.
    std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
    setenv("PATH", (bin + ":" + getenv("PATH")).c_str(), 1);
    return opened;
  }
  void WaitForWorkers() {
    EXPECT_TRUE(PumpUntil([] { return CWorkerTracker::iWorkers() == 0; }));
    PumpFor(200);  // its event, if any, is handled
  }
};

// An ordinary first start with two devices: window frame, device list, page, log file and the
// preferences written.
TEST_F(Startup, ListsTheDevicesAndShowsTheFirstOne) {
  StartSimulator({Device("DE5100000001"), Device("DE5100000002")});
  ASSERT_TRUE(StartApp());
  CMainWindow& window = Window();
  EXPECT_EQ(window.GetTitle(), "Calderix Device Manager V3.2");
  EXPECT_EQ(window.GetSize().GetHeight(), 500);
  // Caption, system menu and close box only.
  const long style = window.GetWindowStyleFlag();
  EXPECT_EQ(style & (wxRESIZE_BORDER | wxMAXIMIZE_BOX | wxMINIMIZE_BOX), 0);
  // Compared with the whole mask, because a test for non-zero would already pass with one of the
  // three styles set.
  EXPECT_EQ(style & (wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX), wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX);

  ASSERT_EQ(window.m_deviceChoice->GetCount(), 2u);
  EXPECT_EQ(window.m_deviceChoice->GetString(0), "DE5100000001");
  EXPECT_EQ(window.m_deviceChoice->GetString(1), "DE5100000002");
  EXPECT_EQ(window.m_deviceChoice->GetSelection(), 0);
  // The pattern leaves the white space between caption and value open, so the page layout may
  // change without breaking the test.
  EXPECT_THAT(PageText(), ContainsRegex("Library Version:[[:space:]]*2\\.10"));
  EXPECT_THAT(PageText(), ContainsRegex("Serial Number:[[:space:]]*DE5100000001"));
  EXPECT_THAT(PageText(), Not(HasSubstr("DE5100000002")));

  const std::vector<std::string> log = Lines(LogText());
  // Stops the test here if the log is empty, since log[0] would then read past the end.
  ASSERT_FALSE(log.empty());
  EXPECT_THAT(log[0], MatchesRegex(kStartLine));
  EXPECT_EQ(LogFilePath(), DataDir() + "/vexor-manager-" + Today() + ".log");

  // First start: no check is due (the last check is now), the file is written.
  EXPECT_EQ(CWorkerTracker::iWorkers(), 0);
  const nlohmann::json preferences = Json(ReadPreferences());
  // The key is written even when no module path is set, with null as its value.
  EXPECT_TRUE(preferences["pkcs11_lib"].is_null());
  EXPECT_EQ(preferences["updatechk"], true);
  EXPECT_TRUE(bRecent(preferences["lastCheck"]));
}

// Starts on the same day count up: no suffix, then -1, then -2. Each run is stopped before the
// next one begins, and the first file is read again at the end.
TEST_F(Startup, EachStartWritesANewLogFile) {
  const std::string base = DataDir() + "/vexor-manager-" + Today();
  for (const std::string& expected : {base + ".log", base + "-1.log", base + "-2.log"}) {
    ASSERT_TRUE(StartApp());
    EXPECT_EQ(LogFilePath(), expected);
    const std::vector<std::string> log = Lines(LogText());
    ASSERT_FALSE(log.empty());
    EXPECT_THAT(log[0], MatchesRegex(kStartLine));
    StopApp();
  }
  EXPECT_THAT(Lines(ReadFile(base + ".log")).at(0), MatchesRegex(kStartLine));  // not overwritten
}

TEST_F(Startup, ALinkAtTheLogFileNameIsNotWrittenThrough) {
  // The manager has not run yet, so the directory for the link has to be made here.
  std::filesystem::create_directories(DataDir());
  const std::string target = WorkDir() + "/elsewhere.txt";
  // The link's target does not exist. Opening the name for writing would follow the link and
  // create it, which is why the missing target below shows that nothing went through.
  std::filesystem::create_symlink(target, DataDir() + "/vexor-manager-" + Today() + ".log");
  ASSERT_TRUE(StartApp());
  EXPECT_EQ(LogFilePath(), DataDir() + "/vexor-manager-" + Today() + "-1.log");
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST_F(Startup, ADataDirectoryThatCannotBeMadeEndsTheStart) {
  // Below a regular file no directory can be made, not even by root.
  WriteFile(Home() + "/file", "");
  // Has to be set before the start, which takes the place of the data directory from it.
  setenv("HOME", (Home() + "/file/home").c_str(), 1);
  // Two records (the system's reason, then ours) make the toolkit show its
  // log dialog.
  Dialogs().Run<wxDialog>([](wxDialog& dialog) {
    EXPECT_EQ(dialog.GetTitle(), "Calderix Device Manager Error");
    EXPECT_THAT(Texts(&dialog), HasSubstr("Failed to create data directory!"));
    gui_testing::Click(&dialog, wxID_OK);
  });
  // The start fails without having shown the scripted dialog; the records wait until the flush
  // below.
  EXPECT_FALSE(StartApp());
  wxLog::FlushActive();  // the toolkit's own log target shows it
  // The checks on the dialog are inside its script step. If no dialog came they would never run,
  // and only this line would notice.
  EXPECT_EQ(Dialogs().Remaining(), 0u);
}

TEST_F(Startup, UpdateCheckSwitchedOff) {
  // A last check 30 days ago is long overdue, so nothing but the switch can hold the check back.
  const std::string written = Preferences(false, 30);
  WritePreferences(written);
  ASSERT_TRUE(StartApp());
  EXPECT_EQ(CWorkerTracker::iWorkers(), 0);
  // Compared as text, so Preferences() must keep the manager's key order and spacing. It also
  // shows that lastCheck does not move when no check starts.
  EXPECT_EQ(ReadPreferences(), written);  // written again, unchanged
}

TEST_F(Startup, UpdateCheckNotDueWithinAWeek) {
  // 6.9 days is 2.4 hours short of a week, close enough to catch a limit that is rounded or
  // counted in whole days.
  const std::string written = Preferences(true, 6.9);
  WritePreferences(written);
  ASSERT_TRUE(StartApp());
  EXPECT_EQ(CWorkerTracker::iWorkers(), 0);
  EXPECT_EQ(ReadPreferences(), written);
}

TEST_F(Startup, AModulePathThatDoesNotLoadStartsNoCheck) {
  // Switched on and 8 days old, the check would be due; the module that does not load is the one
  // thing against it.
  const std::string written = Preferences(true, 8, WorkDir() + "/missing/libvexor.so");
  WritePreferences(written);
  ASSERT_TRUE(StartApp());
  EXPECT_EQ(CWorkerTracker::iWorkers(), 0);
  // lastCheck keeps its old value, so the check is still due at the next start.
  EXPECT_EQ(ReadPreferences(), written);
  EXPECT_EQ(PageText(), "Failed to load Vexor dynamic library.");
  EXPECT_EQ(Window().m_deviceChoice->GetCount(), 0u);
}

// Runs the whole chain: the due check asks the server, versionOk false leads to the question, and
// Yes hands updateUrl to the browser.
TEST_F(Startup, ADueCheckFindsANewerManager) {
  UpdateServer server({jsonReply({{"versionOk", false}, {"updateUrl", "https://downloads.example/manager"}})});
  // Before the start, because the check begins during it and needs the server's address by then.
  server.exportEnvironment();
  const std::string opened = InstallBrowser();
  WritePreferences(Preferences(true, 8));
  Dialogs().Message("A software update is available - do you want to download and install the new version?",
                    "Update available", shell_testing::kQuestionStyle, wxID_YES);
  ASSERT_TRUE(StartApp());
  // Written at start-up, before the answer came.
  EXPECT_TRUE(bRecent(Json(ReadPreferences())["lastCheck"]));
  // Waits for content and not just for the file: the shell creates it empty for the redirection
  // before printf writes the address.
  ASSERT_TRUE(PumpUntil([&] { return !ReadFile(opened).empty(); }));
  EXPECT_EQ(ReadFile(opened), "https://downloads.example/manager");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/updates/version?version=3.2");
}

TEST_F(Startup, ANewerManagerDeclinedOpensNothing) {
  UpdateServer server({jsonReply({{"versionOk", false}, {"updateUrl", "https://downloads.example/manager"}})});
  server.exportEnvironment();
  const std::string opened = InstallBrowser();
  WritePreferences(Preferences(true, 8));
  Dialogs().Message("A software update is available - do you want to download and install the new version?",
                    "Update available", shell_testing::kQuestionStyle, wxID_NO);
  ASSERT_TRUE(StartApp());
  WaitForWorkers();
  EXPECT_EQ(Dialogs().Remaining(), 0u);
  // A browser started by mistake would need a moment to write its file, so its absence means
  // something only after this wait.
  PumpFor(300);
  EXPECT_FALSE(std::filesystem::exists(opened));
}

TEST_F(Startup, NoNewerManagerShowsNothing) {
  UpdateServer server({jsonReply({{"versionOk", true}})});
  server.exportEnvironment();
  WritePreferences(Preferences(true, 8));
  ASSERT_TRUE(StartApp());
  WaitForWorkers();
  // Shows that the check did run. Without this, the missing dialog could just as well mean that
  // nothing was asked.
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(Dialogs().Seen(), 0);
}

TEST_F(Startup, AnUnreachableServerShowsNothing) {
  // Kept in scope to the end of the test, so that the port goes on refusing for as long as the
  // check may try it.
  testing_support::RefusingPort refusing;
  setenv("VEXOR_UPDATE_SERVER", ("https://127.0.0.1:" + std::to_string(refusing.port())).c_str(), 1);
  WritePreferences(Preferences(true, 8));
  ASSERT_TRUE(StartApp());
  WaitForWorkers();
  EXPECT_EQ(Dialogs().Seen(), 0);
  // A check that fails counts as the last one too; it is not repeated at the very next start.
  EXPECT_TRUE(bRecent(Json(ReadPreferences())["lastCheck"]));
}

TEST_F(Startup, ClosingTheWindowDuringTheCheckWaitsForIt) {
  auto reply = jsonReply({{"versionOk", false}, {"updateUrl", "https://downloads.example/manager"}});
  // The server holds its answer until it is released, so the check is certain to be running when
  // the worker count is read below.
  reply.held = true;
  UpdateServer server({reply});
  server.exportEnvironment();
  WritePreferences(Preferences(true, 8));
  ASSERT_TRUE(StartApp());
  EXPECT_EQ(CWorkerTracker::iWorkers(), 1);
  // The answer comes while the window closes (or, on a very busy machine,
  // just before: the check has then ended all the same).
  std::thread answer([&] {
    // Runs on a thread of its own because StopApp() blocks the test's thread. The delay gives the
    // closing time to begin before the answer arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    server.releaseHeldReply();
  });
  StopApp();  // returns once the check ended; its answer reaches no window
  // Joined before the server goes out of scope, as the thread uses it; destroying a thread that is
  // still joinable would also end the program.
  answer.join();
  EXPECT_EQ(CWorkerTracker::iWorkers(), 0);
  // Gives an event left over from the check the chance to show a dialog, which the next line would
  // then count.
  PumpFor(300);
  EXPECT_EQ(Dialogs().Seen(), 0);
}

TEST_F(Startup, WithoutItsImagesTheWindowStillOpens) {
  StartSimulator({Device("DE5100000001")});
  const wxString prefix = wxStandardPaths::Get().GetInstallPrefix();
  wxStandardPaths::Get().SetInstallPrefix(WorkDir() + "/empty-prefix");
  setenv("VEXOR_LIBRARY", VEXOR_MODULE_PATH, 1);
  const bool started = StartApp();
  // Put back before the ASSERT, which would leave the test on a failed start and pass the empty
  // prefix on to later tests.
  wxStandardPaths::Get().SetInstallPrefix(prefix);
  ASSERT_TRUE(started);
  EXPECT_FALSE(Window().m_refreshButton->GetBitmapLabel().IsOk());
  EXPECT_FALSE(Window().m_settingsButton->GetBitmapLabel().IsOk());
  EXPECT_THAT(PageText(), ContainsRegex("Serial Number:[[:space:]]*DE5100000001"));
}

TEST_F(Startup, FilesTheSystemAsksToOpenAreQueuedInOrder) {
  ASSERT_TRUE(StartApp());
  std::vector<wxString> files;
  // Taken here: the main window's own handler would open the verify dialog
  // on each (tested with the signing commands).
  Window().Bind(
      wxEVT_BUTTON,
      [&](wxCommandEvent& event) {
        // Handlers bound later are called first, and without Skip() the event ends here, so the
        // window's own handler is not reached.
        EXPECT_EQ(event.GetEventObject(), &Window());
        files.push_back(event.GetString());
      },
      ID_FILE_EVENT);
  App().MacOpenFile("/tmp/first.p7s");
  App().MacOpenFile("/tmp/second file.p7m");
  // No event loop has run since the two calls, so a file that is already here would mean the
  // handler was called directly.
  EXPECT_TRUE(files.empty());  // handled later, on the main thread
  ASSERT_TRUE(PumpUntil([&] { return files.size() == 2; }));
  EXPECT_EQ(files[0], "/tmp/first.p7s");
  EXPECT_EQ(files[1], "/tmp/second file.p7m");
}

// Needs neither window nor simulator. The variable belongs to the whole process and is removed at
// the end, so that later tests do not appear to run in a sandbox.
TEST(Sandbox, TheVariableDecidesWhateverItsValue) {
  unsetenv("APP_SANDBOX_CONTAINER_ID");
  EXPECT_FALSE(isSandboxingEnabled());
  setenv("APP_SANDBOX_CONTAINER_ID", "", 1);
  EXPECT_TRUE(isSandboxingEnabled());
  setenv("APP_SANDBOX_CONTAINER_ID", "com.example", 1);
  EXPECT_TRUE(isSandboxingEnabled());
  unsetenv("APP_SANDBOX_CONTAINER_ID");
}

}  // namespace

/*
 * Gives each test a manager of its own inside the test process. SetUp builds a home and a working
 * folder under one temporary root and moves the process there; StartApp then runs the
 * application's start-up, and StopApp takes the window, the application state and the log target
 * down again so that another start can follow. Preferences and the simulator have to be set up
 * before StartApp if the start is to see them. TearDown stops the manager before it removes what
 * the manager was using.
 */
#include "manager_fixture.h"

#include <stdlib.h>
#include <unistd.h>
#include <wx/log.h>
#include <wx/weakref.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "gui_pump.h"
#include "logtostream.h"
#include "mainwindow.h"
#include "screenshots.h"
#include "vexorconfigapp.h"

namespace gui_testing {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// Returns void because ASSERT_TRUE needs that. A failure ends this function but not its caller,
// which goes on unless it checks for fatal failures.
void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

CTempDir::CTempDir(const std::string& name) {
  std::string pattern = "/tmp/vexor-manager-" + name + "-XXXXXX";
  // mkdtemp replaces the six X characters in place, so the pattern has to be a writable string;
  // afterwards it holds the real path.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a folder in /tmp");
  m_path = pattern;
}

CTempDir::~CTempDir() {
  // The overload with an error code keeps the destructor from throwing when something cannot be
  // removed.
  std::error_code ignored;
  std::filesystem::remove_all(m_path, ignored);
}

void CManagerTest::SetUp() {
  m_root = std::make_unique<CTempDir>("test");
  m_home = m_root->path() + "/home";
  m_work = m_root->path() + "/work";
  std::filesystem::create_directories(m_home);
  std::filesystem::create_directories(m_work);
  setenv("HOME", m_home.c_str(), 1);
  unsetenv("VEXOR_LIBRARY");
  unsetenv("APP_SANDBOX_CONTAINER_ID");
  // The module reads its configuration from the working directory first.
  WriteFile(m_work + "/vexorconfig.json", "{\"logging\": {\"enabled\": false}}");
  m_previousDir = std::filesystem::current_path();
  std::filesystem::current_path(m_work);
  m_dialogs = std::make_unique<CDialogScript>();
}

void CManagerTest::TearDown() {
  // The order matters: the window closes while the dialog script and the simulator still exist,
  // waiting screenshot callbacks are dropped before they can fire in a later test, and the process
  // leaves the working folder before m_root deletes it.
  StopApp();
  CancelPendingWhenSettled();
  m_dialogs.reset();  // fails the test for dialogs that did not come
  m_simulator.reset();
  std::filesystem::current_path(m_previousDir);
  m_root.reset();
}

devsim::DeviceSpec CManagerTest::Device(const std::string& serial) {
  devsim::DeviceSpec device;
  device.serial = serial;
  device.framing = "u2fhid";
  return device;
}

devsim::Simulator& CManagerTest::StartSimulator(std::vector<devsim::DeviceSpec> devices) {
  devsim::SimulatorOptions options;
  options.devices = std::move(devices);
  m_simulator = std::make_unique<devsim::Simulator>(options);
  return *m_simulator;
}

// Valid only after StartSimulator: the pointer is null until then.
devsim::Simulator& CManagerTest::Simulator() { return *m_simulator; }

std::string CManagerTest::DataDir() const { return m_home + "/.Calderix Device Manager"; }

void CManagerTest::WritePreferences(const std::string& json) {
  std::filesystem::create_directories(DataDir());
  WriteFile(DataDir() + "/vexor_manager.json", json);
}

std::string CManagerTest::ReadPreferences() const { return ReadFile(DataDir() + "/vexor_manager.json"); }

VEXORConfigApp& CManagerTest::App() { return wxGetApp(); }

CMainWindow& CManagerTest::Window() { return *App().m_mainWindow; }

bool CManagerTest::StartApp() {
  EXPECT_FALSE(m_running) << "the manager runs already";
  App().m_mainWindow = nullptr;
  // On failure m_running stays false, so a later StopApp does nothing.
  if (!App().CallOnInit()) return false;
  m_running = true;
  // Shown (and saved as a screenshot) once it is on the screen.
  EXPECT_TRUE(WaitUntilSettled(&Window())) << "the main window did not come on the screen";
  return true;
}

void CManagerTest::StopApp() {
  if (!m_running) return;
  // Cleared first, so the call from TearDown returns at once when the test has already stopped the
  // manager.
  m_running = false;
  wxWeakRef<wxWindow> window(App().m_mainWindow);
  // Destroy() on a top-level window only schedules the deletion for the event loop. The weak
  // reference turns null once the window is really gone, and OnExit must not run before that.
  if (window) window->Destroy();
  PumpUntil([&] { return !window; });
  App().m_mainWindow = nullptr;
  App().SetTopWindow(nullptr);
  App().OnExit();
  wxLog::FlushActive();
  // The toolkit would delete the log target at the end of the process;
  // here the next start makes its own.
  if (auto* logFile = dynamic_cast<LogToStream*>(wxLog::GetActiveTarget())) {
    // Detached before the deletion, so that no log call can reach a deleted target.
    wxLog::SetActiveTarget(nullptr);
    delete logFile;
  }
}

std::string CManagerTest::PageText() { return std::string(Window().m_htmlWindow->ToText().utf8_str()); }

std::string CManagerTest::LogFilePath() const { return std::string(wxGetApp().m_logFilePath.utf8_str()); }

std::string CManagerTest::LogText() const {
  wxLog::FlushActive();
  return ReadFile(LogFilePath());
}

}  // namespace gui_testing

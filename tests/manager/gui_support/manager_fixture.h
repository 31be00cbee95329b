#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "devsim_client.h"
#include "dialog_script.h"

class CMainWindow;
class VEXORConfigApp;

namespace gui_testing {

// A fresh folder under /tmp ("vexor-manager-<name>-XXXXXX"), removed with the object.
class CTempDir {
 public:
  explicit CTempDir(const std::string& name);
  ~CTempDir();
  CTempDir(const CTempDir&) = delete;
  CTempDir& operator=(const CTempDir&) = delete;
  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
};

// A test of the manager as the program runs it, in a temporary HOME and
// working directory (holding a "vexorconfig.json" that turns the module log
// off), with the module found in the build's resources directory.
class CManagerTest : public ::testing::Test {
 public:
  // A simulated device as most tests want it: initialised, firmware 2.3,
  // U2FHID framing (no HID probe delay).
  static devsim::DeviceSpec Device(const std::string& serial);

 protected:
  void SetUp() override;
  void TearDown() override;
  // Starts the device simulator; the module sees its devices from the next
  // C_Initialize on.
  devsim::Simulator& StartSimulator(std::vector<devsim::DeviceSpec> devices);
  devsim::Simulator& Simulator();

  // The preferences file ("vexor_manager.json"), written before StartApp.
  void WritePreferences(const std::string& json);
  std::string ReadPreferences() const;

  // The program's start-up (VEXORConfigApp::OnInit); true when it succeeded.
  // The main window is then on the screen (and saved as a screenshot).
  bool StartApp();
  // What closing the main window does: the window is destroyed, OnExit runs
  // and the log file is closed. Also run by TearDown.
  void StopApp();
  bool Running() const { return m_running; }

  VEXORConfigApp& App();
  CMainWindow& Window();
  // The dialogs this test expects; any other fails it.
  CDialogScript& Dialogs() { return *m_dialogs; }

  std::string PageText();           // the device page as plain text
  std::string LogText() const;      // this run's log file so far (records flushed first)
  std::string LogFilePath() const;  // this run's log file

  const std::string& Home() const { return m_home; }
  const std::string& WorkDir() const { return m_work; }
  std::string DataDir() const;  // "$HOME/.Calderix Device Manager"

 private:
  std::unique_ptr<CTempDir> m_root;
  std::string m_home;
  std::string m_work;
  std::string m_previousDir;
  std::unique_ptr<devsim::Simulator> m_simulator;
  std::unique_ptr<CDialogScript> m_dialogs;
  bool m_running = false;
};

// Reads a whole file; empty when it cannot be read.
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);

}  // namespace gui_testing

#pragma once

#include <wx/datetime.h>

#include <nlohmann/json.hpp>
#include <string>

// The manager's own preferences, kept in "vexor_manager.json" in the user
// data directory. Never throws and never shows anything: failures are log
// records (message level) and the values in memory stay usable.
class CConfig {
 public:
  CConfig();

  // Reads the file; a missing file leaves the defaults.
  void LoadConfig();
  // Writes the file, keeping members the manager does not know; clears the
  // modified flag once written.
  void SaveConfig();
  // The update check is on and the last check lies more than a week before now.
  bool ShouldCheckForUpdate() const;
  bool ShouldCheckForUpdate(const wxDateTime& now) const;

  const std::string& getPath() const { return m_path; }

  // Path of the PKCS#11 module to load (UTF-8); empty: the built-in search.
  std::string m_modulePath;
  // Local time of the last automatic update check.
  wxDateTime m_lastCheck;
  // Automatic update check at start-up.
  bool m_updateCheck = true;
  // A preference changed since the last save; whoever changes one sets it.
  bool m_modified = false;

 private:
  explicit CConfig(std::string path);

  std::string m_path;
  // The document last read, written back with the manager's keys set.
  nlohmann::json m_document;

  friend struct ConfigTestAccess;
};

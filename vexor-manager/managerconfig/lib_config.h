#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "log_target.h"

// Editor of the module's transport settings: the "transport" object of
// "vexorconfig.json" in ".vexor" in the user's home directory, where the
// module looks for its configuration. Every other member of the file is
// written back unchanged. Failures go to the log target (level 50).
class CLibConfig {
 public:
  // log receives the failure lines; not owned, must outlive the object.
  // Creates the ".vexor" directory (mode 0750) when it is missing.
  explicit CLibConfig(calder::ILogTarget* log);

  // Reads the transport settings; a missing file changes nothing.
  void LoadConfig();
  // Writes the file: with an address, "transport" gets the three settings;
  // without one they leave it (its other members, USB filters such as
  // "vid", "pid" and "usagePage", stay). False on any failure, the file then
  // unchanged; also for a file that is there but could not be read.
  bool SaveConfig();

  // Whether the last LoadConfig found a file it could not read as a JSON
  // object (unreadable, not JSON, not an object): saving would replace it
  // with one holding only the settings, so SaveConfig refuses to...
  bool bUnreadable() const { return m_unreadable; }
  // ...until the owner, having asked, lets it.
  void vReplaceUnreadable();

  const std::string& getPath() const { return m_path; }

  // Host name or address of the networked device daemon; empty: USB.
  std::string m_address;
  // TCP port of the daemon; -1 when the file has no "transport" object.
  int m_port = -1;
  // PEM file of the CA certificates the daemon's certificate must chain to.
  std::string m_caFile;

 private:
  CLibConfig(calder::ILogTarget* log, std::string path);

  calder::ILogTarget* m_log;
  std::string m_path;
  // The whole document last read; saving writes it back with the settings.
  nlohmann::json m_document;
  bool m_unreadable = false;

  friend struct ConfigTestAccess;
};

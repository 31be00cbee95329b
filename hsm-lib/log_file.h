#pragma once

#include <string>

// The module log's file, appended to. Its descriptor is closed on exec: a
// program that loads the module and starts others (a shell, a server's
// workers) must not hand them an open file of the module's. Not locked: its
// writer holds the log's lock.
class CLogFile {
 public:
  CLogFile() = default;
  ~CLogFile();
  CLogFile(const CLogFile&) = delete;
  CLogFile& operator=(const CLogFile&) = delete;

  // Closes any file open before; false when the file cannot be opened (the
  // log then goes nowhere).
  bool bOpen(const std::string& path);
  bool bIsOpen() const { return m_fd >= 0; }
  // The whole text, however the file takes it.
  void vWrite(const std::string& text);
  void vClose();

 private:
  int m_fd = -1;
};

#pragma once

#include <string>

// Rewrites a file whole without ever leaving it half written: the new
// content goes to a temporary file beside it, which replaces it only once it
// is complete. The file keeps its mode and owner; a link is followed, so the
// file it names is replaced and the link stays.
class CReplacementFile {
 public:
  // Creates the temporary file. Fails, as opening the file for writing
  // would, when the file exists but is not a writable regular file or its
  // directory does not take new files.
  explicit CReplacementFile(const std::string& path);
  ~CReplacementFile();  // removes the temporary file unless committed
  CReplacementFile(const CReplacementFile&) = delete;
  CReplacementFile& operator=(const CReplacementFile&) = delete;

  bool isOpen() const { return m_fd >= 0; }
  // Writes content and puts it in the file's place; false (the old file
  // untouched) when any step fails.
  bool bCommit(const std::string& content);

 private:
  void vDiscard();

  std::string m_target;
  std::string m_temporary;
  int m_fd = -1;
};

#include "log_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

CLogFile::~CLogFile() { vClose(); }

bool CLogFile::bOpen(const std::string& path) {
  vClose();
  // Created as std::ofstream creates a file (0666 less the umask); every
  // line goes at the end, also beside another process writing the same log.
  m_fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  return m_fd >= 0;
}

void CLogFile::vWrite(const std::string& text) {
  if (m_fd < 0) return;
  const char* next = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t written = write(m_fd, next, left);
    if (written < 0 && errno == EINTR) continue;
    // A full disk or a lost file: the line is dropped, as a stream drops it.
    if (written <= 0) return;
    next += written;
    left -= static_cast<size_t>(written);
  }
}

void CLogFile::vClose() {
  if (m_fd < 0) return;
  close(m_fd);
  m_fd = -1;
}

#include "managerconfig/replacement_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>

namespace {

// The file a path names, links followed; the path itself when it does not
// exist yet.
std::string resolved(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr), &std::free);
  return real ? std::string(real.get()) : path;
}

bool bWriteAll(int fd, const std::string& content) {
  size_t written = 0;
  while (written < content.size()) {
    const ssize_t n = write(fd, content.data() + written, content.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

CReplacementFile::CReplacementFile(const std::string& path) : m_target(resolved(path)) {
  if (m_target.empty()) return;
  struct stat existing;
  const bool bExists = stat(m_target.c_str(), &existing) == 0;
  if (bExists && (!S_ISREG(existing.st_mode) || access(m_target.c_str(), W_OK) != 0)) return;

  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100 && m_fd < 0; ++attempt) {
    m_temporary = m_target + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    // A new file gets the mode a plain create would give it (0666 less the umask).
    m_fd = open(m_temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (m_fd < 0 && errno != EEXIST) break;
  }
  if (m_fd < 0) {
    m_temporary.clear();
    return;
  }
  if (bExists) {
    // Root rewriting another user's file leaves it that user's; for anyone
    // else the file is their own already, and a refusal changes nothing.
    [[maybe_unused]] const int iOwnerKept = fchown(m_fd, existing.st_uid, existing.st_gid);
    if (fchmod(m_fd, existing.st_mode & 07777) != 0) vDiscard();
  }
}

CReplacementFile::~CReplacementFile() { vDiscard(); }

bool CReplacementFile::bCommit(const std::string& content) {
  if (m_fd < 0) return false;
  const bool bWritten = bWriteAll(m_fd, content) && fsync(m_fd) == 0;
  const bool bClosed = close(m_fd) == 0;
  m_fd = -1;
  if (!bWritten || !bClosed || rename(m_temporary.c_str(), m_target.c_str()) != 0) {
    unlink(m_temporary.c_str());
    m_temporary.clear();
    return false;
  }
  m_temporary.clear();
  return true;
}

void CReplacementFile::vDiscard() {
  if (m_fd >= 0) close(m_fd);
  m_fd = -1;
  if (!m_temporary.empty()) unlink(m_temporary.c_str());
  m_temporary.clear();
}

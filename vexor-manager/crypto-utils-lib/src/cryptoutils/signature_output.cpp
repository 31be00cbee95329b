/*
 * Writes a signature through a BIO on a temporary file and puts it in place by renaming. bOpen
 * creates the file, the caller writes to bio(), and bCommit finishes it. vDiscard, run by the
 * destructor and at the start of bOpen, drops whatever was not committed. After a commit,
 * successful or not, m_bio and m_temporaryPath are both cleared, so a later discard does nothing.
 */
#include "signature_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

CSignatureOutput::~CSignatureOutput() { vDiscard(); }

bool CSignatureOutput::bOpen(const std::string& path) {
  vDiscard();
  m_path = path;
  // Created like an fopen'ed file (0666 less the umask), but never over an existing one.
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".%ld.%lx.%u.tmp", static_cast<long>(getpid()),
                  static_cast<unsigned long>(std::time(nullptr)), attempt);
    // The suffix is added to the full path, which keeps both files in one directory, so the rename
    // does not cross file systems.
    std::string candidate = path + suffix;
    int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      // Only a name already taken is worth another attempt.
      if (errno == EEXIST) continue;
      return false;
    }
    m_bio = BIO_new_fd(fd, BIO_CLOSE);
    if (m_bio == nullptr) {
      close(fd);
      unlink(candidate.c_str());
      return false;
    }
    m_temporaryPath = candidate;
    return true;
  }
  return false;
}

bool CSignatureOutput::bCommit() {
  if (m_bio == nullptr) return false;
  bool written = BIO_flush(m_bio) == 1;
  int fd = -1;
  BIO_get_fd(m_bio, &fd);
  // The data reaches the disk before the rename, so that a crash does not leave the final name on
  // an incomplete file.
  written = written && fd >= 0 && fsync(fd) == 0;
  BIO_free(m_bio);  // closes the file
  m_bio = nullptr;
  if (!written || std::rename(m_temporaryPath.c_str(), m_path.c_str()) != 0) {
    unlink(m_temporaryPath.c_str());
    m_temporaryPath.clear();
    return false;
  }
  m_temporaryPath.clear();
  return true;
}

void CSignatureOutput::vDiscard() {
  if (m_bio != nullptr) BIO_free(m_bio);
  m_bio = nullptr;
  if (!m_temporaryPath.empty()) unlink(m_temporaryPath.c_str());
  m_temporaryPath.clear();
}

bool bSameFile(const std::string& first, const std::string& second) {
  struct stat a, b;
  // A path that cannot be examined, such as an output not yet created, counts as different.
  if (stat(first.c_str(), &a) != 0 || stat(second.c_str(), &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

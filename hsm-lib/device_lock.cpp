#include "device_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

namespace calder {

namespace {

// 64-bit FNV-1a: a stable name for a path of any length and content.
uint64_t pathHash(const std::string& path) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char c : path) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

bool bIsDeviceNodeOrFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && (S_ISCHR(info.st_mode) || S_ISREG(info.st_mode));
}

// Opens the shared lock file, making it when it is not there yet. Another
// user's program may have made it: it is opened for reading only (flock
// needs no more) and made readable by everyone; never through a link that
// someone else put in the shared folder.
int openLockFile(const std::string& file) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0 || errno != ENOENT) return fd;
    fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_CREAT | O_EXCL, 0644);
    if (fd >= 0) {
      ::fchmod(fd, 0644);  // whatever the umask, every user can open it
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

}  // namespace

std::string CDeviceLock::lockFolder() {
  std::error_code error;
  if (std::filesystem::is_directory("/run/lock", error)) return "/run/lock";
  const std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
  return error || temporary.empty() ? "/tmp" : temporary.string();
}

std::string CDeviceLock::lockFileName(const std::string& folder, const std::string& path, const std::string& serial) {
  // The serial number comes from the device: only its letters and digits
  // make the name, so that it names no other folder.
  std::string name;
  for (char c : serial)
    if (std::isalnum(static_cast<unsigned char>(c)) != 0 && name.size() < 64) name.push_back(c);
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016" PRIx64, pathHash(path));
  return folder + "/vexor-" + name + "-" + hash + ".lock";
}

void CDeviceLock::vOpen(const std::string& path, const std::string& serial, ILogTarget* log) {
  vClose();
  m_log = log;
  m_path = path;
  m_open = true;
  if (bIsDeviceNodeOrFile(path)) {
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (m_fd >= 0) return;
  }
  const std::string file = lockFileName(lockFolder(), path, serial);
  m_fd = openLockFile(file);
  if (m_fd < 0 && m_log != nullptr)
    m_log->log(LOG_WARN, "no lock for the device at %s (%s: %s); other programs' exchanges may cross its own",
               path.c_str(), file.c_str(), std::strerror(errno));
}

void CDeviceLock::vClose() {
  vUnlock();
  vLetGo();
}

void CDeviceLock::vLetGo() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  m_open = false;
  m_held = false;
  m_path.clear();
}

bool CDeviceLock::bLock(TDeadline deadline) {
  if (m_fd < 0 || m_held) return true;
  // Tried, a little longer apart each time: flock waits without a time-out.
  auto pause = std::chrono::microseconds(50);
  for (;;) {
    if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0) {
      m_held = true;
      return true;
    }
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      if (m_log != nullptr) m_log->log(LOG_WARN, "the device's lock cannot be taken: %s", std::strerror(errno));
      return true;
    }
    if (bPassed(deadline)) return false;
    std::this_thread::sleep_for(std::min(pause, std::chrono::duration_cast<std::chrono::microseconds>(
                                                    deadline - std::chrono::steady_clock::now())));
    pause = std::min(pause * 2, std::chrono::microseconds(2000));
  }
}

void CDeviceLock::vUnlock() {
  if (m_fd >= 0 && m_held) ::flock(m_fd, LOCK_UN);
  m_held = false;
}

}  // namespace calder

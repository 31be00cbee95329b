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

#include "shared_file.h"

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

}  // namespace

std::string CDeviceLock::lockFolder() {
  std::error_code error;
  if (std::filesystem::is_directory("/run/lock", error)) return "/run/lock";
  const std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
  return error || temporary.empty() ? "/tmp" : temporary.string();
}

std::string CDeviceLock::deviceFileStem(const std::string& path, const std::string& serial) {
  // The serial number comes from the device: only its letters and digits
  // make the name, so that it names no other folder.
  std::string name;
  for (char c : serial)
    if (std::isalnum(static_cast<unsigned char>(c)) != 0 && name.size() < 64) name.push_back(c);
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016" PRIx64, pathHash(path));
  return "vexor-" + name + "-" + hash;
}

std::string CDeviceLock::lockFileName(const std::string& folder, const std::string& path, const std::string& serial) {
  return folder + "/" + deviceFileStem(path, serial) + ".lock";
}

bool CDeviceLock::bOpen(const std::string& path, const std::string& serial, ILogTarget* log) {
  vClose();
  m_log = log;
  m_path = path;
  if (bIsDeviceNodeOrFile(path)) {
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (m_fd >= 0) return true;
  }
  // Another user's program may have made the file: it is opened for reading
  // only (flock needs no more). Without it no exchange may run: other
  // programs' answers would cross this program's.
  const std::string file = lockFileName(lockFolder(), path, serial);
  std::string problem;
  m_fd = iOpenSharedFile(file, O_RDONLY, 0644, problem);
  if (m_fd >= 0) return true;
  if (m_log != nullptr)
    m_log->log(LOG_ERROR, "no lock for the device at %s (%s); it is not used until there is one", path.c_str(),
               problem.c_str());
  return false;
}

void CDeviceLock::vClose() {
  vUnlock();
  vLetGo();
}

void CDeviceLock::vLetGo() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  m_held = false;
  m_path.clear();
}

bool CDeviceLock::bLock(TDeadline deadline) {
  if (m_held) return true;
  if (m_fd < 0) return false;
  // Tried, a little longer apart each time: flock waits without a time-out.
  auto pause = std::chrono::microseconds(50);
  for (;;) {
    if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0) {
      m_held = true;
      return true;
    }
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      if (m_log != nullptr) m_log->log(LOG_ERROR, "the device's lock cannot be taken: %s", std::strerror(errno));
      return false;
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

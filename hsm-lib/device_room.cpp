#include "device_room.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstddef>
#include <cstring>

#include "device_lock.h"
#include "shared_file.h"

namespace calder {

namespace {

// The file's layout: fixed-width fields in the machine's byte order, read
// and written in place, so that no program needs more of it than the part
// it changes. Whatever else is found there (another version, a planted or
// damaged file) is laid out afresh.
constexpr char kMagic[8] = {'V', 'X', 'R', 'O', 'O', 'M', '0', '1'};

struct TOwedSlot {
  uint32_t function;
  uint32_t probe;
  int64_t sentNs;
  int64_t expiryNs;
};

struct TSessionSlot {
  int32_t pid;
  uint32_t handle;
  uint64_t startTicks;
  uint64_t pidNamespace;
};

struct TOwedPart {
  uint32_t count;
  uint32_t reserved;
  TOwedSlot entries[CDeviceRoom::kMaxOwed];
};

struct TSessionsPart {
  uint32_t count;
  uint32_t reserved;
  TSessionSlot entries[CDeviceRoom::kMaxSessions];
};

constexpr off_t kOwedOffset = 16;
constexpr off_t kSessionsOffset = 512;
static_assert(kOwedOffset + sizeof(TOwedPart) <= kSessionsOffset, "the parts of the room do not overlap");
constexpr off_t kFileSize = kSessionsOffset + sizeof(TSessionsPart);

bool bReadAt(int fd, void* data, size_t length, off_t offset) {
  return ::pread(fd, data, length, offset) == static_cast<ssize_t>(length);
}

bool bWriteAt(int fd, const void* data, size_t length, off_t offset) {
  return ::pwrite(fd, data, length, offset) == static_cast<ssize_t>(length);
}

// The file's own lock, for the sessions part; never held while waiting for
// a device.
class CRoomLock {
 public:
  explicit CRoomLock(int fd) : m_fd(fd) {
    while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~CRoomLock() { ::flock(m_fd, LOCK_UN); }
  CRoomLock(const CRoomLock&) = delete;
  CRoomLock& operator=(const CRoomLock&) = delete;

 private:
  int m_fd;
};

}  // namespace

std::string CDeviceRoom::usbRoomName(const std::string& path, const std::string& serial) {
  return CDeviceLock::deviceFileStem(path, serial) + ".room";
}

std::string CDeviceRoom::daemonRoomName(const std::string& address, int port) {
  return CDeviceLock::deviceFileStem(address + ":" + std::to_string(port), "daemon") + ".room";
}

bool CDeviceRoom::bOpen(const std::string& name, ILogTarget* log, std::string& problem) {
  vClose();
  m_log = log;
  const std::string path = CDeviceLock::lockFolder() + "/" + name;
  const int fd = iOpenSharedFile(path, O_RDWR, 0666, problem);
  if (fd < 0) return false;
  m_fd = fd;
  m_path = path;
  if (!bPrepare()) {
    problem = m_path + ": cannot be laid out: " + std::strerror(errno);
    vClose();
    return false;
  }
  return true;
}

void CDeviceRoom::vClose() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  m_path.clear();
}

bool CDeviceRoom::bPrepare() {
  char magic[sizeof kMagic];
  struct stat info {};
  if (::fstat(m_fd, &info) == 0 && info.st_size == kFileSize && bReadAt(m_fd, magic, sizeof magic, 0) &&
      std::memcmp(magic, kMagic, sizeof magic) == 0)
    return true;
  CRoomLock lock(m_fd);
  // Laid out by another program meanwhile?
  if (::fstat(m_fd, &info) == 0 && info.st_size == kFileSize && bReadAt(m_fd, magic, sizeof magic, 0) &&
      std::memcmp(magic, kMagic, sizeof magic) == 0)
    return true;
  if (::ftruncate(m_fd, 0) != 0 || ::ftruncate(m_fd, kFileSize) != 0) return false;
  return bWriteAt(m_fd, kMagic, sizeof kMagic, 0);
}

void CDeviceRoom::vLogFailure(const char* what) {
  if (m_log != nullptr) m_log->log(LOG_ERROR, "%s: %s failed: %s", m_path.c_str(), what, std::strerror(errno));
}

bool CDeviceRoom::bLoad(std::vector<TOwedAnswer>& entries) {
  entries.clear();
  TOwedPart part;
  if (m_fd < 0 || !bReadAt(m_fd, &part, sizeof part, kOwedOffset)) {
    vLogFailure("reading the owed answers");
    return false;
  }
  const size_t count = std::min<size_t>(part.count, kMaxOwed);
  for (size_t i = 0; i < count; ++i)
    entries.push_back({part.entries[i].function, part.entries[i].probe != 0, part.entries[i].sentNs,
                       part.entries[i].expiryNs});
  return true;
}

bool CDeviceRoom::bStore(const std::vector<TOwedAnswer>& entries) {
  TOwedPart part{};
  // Beyond its room the oldest go first: they are the likeliest to have
  // gone by, and a probe gets past them all the same.
  const size_t skip = entries.size() > kMaxOwed ? entries.size() - kMaxOwed : 0;
  for (size_t i = skip; i < entries.size(); ++i)
    part.entries[part.count++] = {entries[i].function, entries[i].bProbe ? 1u : 0u, entries[i].sentNs,
                                  entries[i].expiryNs};
  // The entries first, then their count: a reader between the two writes
  // (none while the device's lock is held) would see the old count only.
  const size_t used = offsetof(TOwedPart, entries) + part.count * sizeof(TOwedSlot);
  if (m_fd < 0 || !bWriteAt(m_fd, &part, used, kOwedOffset)) {
    vLogFailure("writing the owed answers");
    return false;
  }
  return true;
}

bool CDeviceRoom::bReadSessions(std::vector<TSessionHeld>& sessions) {
  sessions.clear();
  uint32_t count = 0;
  if (!bReadAt(m_fd, &count, sizeof count, kSessionsOffset)) return false;
  count = std::min<uint32_t>(count, kMaxSessions);
  std::vector<TSessionSlot> slots(count);
  if (count > 0 && !bReadAt(m_fd, slots.data(), count * sizeof(TSessionSlot),
                            kSessionsOffset + offsetof(TSessionsPart, entries)))
    return false;
  for (const TSessionSlot& slot : slots)
    sessions.push_back({{slot.pid, slot.startTicks, slot.pidNamespace}, slot.handle});
  return true;
}

bool CDeviceRoom::bWriteSessions(const std::vector<TSessionHeld>& sessions) {
  const uint32_t count = static_cast<uint32_t>(std::min<size_t>(sessions.size(), kMaxSessions));
  std::vector<TSessionSlot> slots;
  for (uint32_t i = 0; i < count; ++i)
    slots.push_back({sessions[i].owner.pid, sessions[i].handle, sessions[i].owner.startTicks,
                     sessions[i].owner.pidNamespace});
  if (count > 0 && !bWriteAt(m_fd, slots.data(), count * sizeof(TSessionSlot),
                             kSessionsOffset + offsetof(TSessionsPart, entries)))
    return false;
  return bWriteAt(m_fd, &count, sizeof count, kSessionsOffset);
}

template <class TChange>
void CDeviceRoom::vChangeSessions(TChange change) {
  if (m_fd < 0) return;
  CRoomLock lock(m_fd);
  std::vector<TSessionHeld> sessions;
  if (!bReadSessions(sessions)) {
    vLogFailure("reading the sessions");
    return;
  }
  if (!change(sessions)) return;
  if (sessions.size() > kMaxSessions && m_log != nullptr)
    m_log->log(LOG_WARN, "%s: more than %zu sessions held; the newest are not recorded", m_path.c_str(),
               kMaxSessions);
  if (!bWriteSessions(sessions)) vLogFailure("writing the sessions");
}

void CDeviceRoom::vNoteSession(uint32_t handle) {
  const TProcessId self = tThisProcess();
  vChangeSessions([&](std::vector<TSessionHeld>& sessions) {
    sessions.erase(std::remove_if(sessions.begin(), sessions.end(),
                                  [&](const TSessionHeld& held) { return held.handle == handle; }),
                   sessions.end());
    sessions.push_back({self, handle});
    return true;
  });
}

void CDeviceRoom::vForgetSession(uint32_t handle) {
  vChangeSessions([&](std::vector<TSessionHeld>& sessions) {
    const size_t before = sessions.size();
    sessions.erase(std::remove_if(sessions.begin(), sessions.end(),
                                  [&](const TSessionHeld& held) { return held.handle == handle; }),
                   sessions.end());
    return sessions.size() != before;
  });
}

std::vector<TSessionHeld> CDeviceRoom::takeSessionsOfEndedProcesses() {
  std::vector<TSessionHeld> taken;
  vChangeSessions([&](std::vector<TSessionHeld>& sessions) {
    // Judged once each: a process may end between two looks.
    std::vector<TSessionHeld> kept;
    for (const TSessionHeld& held : sessions) (bIsGone(held.owner) ? taken : kept).push_back(held);
    if (taken.empty()) return false;
    sessions.swap(kept);
    return true;
  });
  return taken;
}

void CDeviceRoom::vPutBack(const std::vector<TSessionHeld>& back) {
  if (back.empty()) return;
  vChangeSessions([&](std::vector<TSessionHeld>& sessions) {
    for (const TSessionHeld& held : back) {
      const bool bTaken = std::any_of(sessions.begin(), sessions.end(),
                                      [&](const TSessionHeld& other) { return other.handle == held.handle; });
      if (!bTaken) sessions.push_back(held);
    }
    return true;
  });
}

}  // namespace calder

/*
 * Keeps a device's shared state in a small binary file that several processes open at once. bOpen
 * gets the file, checks who may write it and has bPrepare lay it out when its size or magic is
 * wrong. Nothing is cached afterwards: each operation reads its part from the file, so it sees
 * what other processes wrote. Changes to sessions and login run as a lambda inside bChangeShared,
 * which holds the file's flock from the read to the write. bLoad and bStore take no lock
 * themselves and rely on the caller holding the device's lock.
 */
#include "device_room.h"

#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <thread>

#include "deadline.h"
#include "device_lock.h"
#include "shared_file.h"

namespace calder {

namespace {

// The file's layout: fixed-width fields in the machine's byte order, read
// and written in place, so that no program needs more of it than the part
// it changes. Whatever else is found there (another version, a planted or
// damaged file) is laid out afresh.
constexpr char kMagic[8] = {'V', 'X', 'R', 'O', 'O', 'M', '0', '2'};

// The two 32-bit fields come first, so the 64-bit ones fall on 8-byte boundaries and the slot is
// 32 bytes without padding. Changing a field changes the file format.
struct TOwedSlot {
  uint32_t function;
  uint32_t probe;
  int64_t sentNs;
  int64_t expiryNs;
  uint64_t owner;
};

// Serves both the sessions and the login's maker, so that one pair of conversions, slotOf and
// processOf, covers both. It is 32 bytes as well.
struct TProcessSlot {
  int32_t pid;
  uint32_t handle;  // sessions only
  uint64_t startTicks;
  uint64_t pidNamespace;
  uint64_t timeNamespace;
};

// Only the first `count` entries mean anything; those behind may hold leftovers of a longer list.
// `reserved` fills the header to 8 bytes.
struct TOwedPart {
  uint32_t count;
  uint32_t reserved;
  TOwedSlot entries[CDeviceRoom::kMaxOwed];
};

struct TLoginPart {
  uint32_t made;  // 1 while the maker's login may last
  uint32_t reserved;
  TProcessSlot maker;
};

struct TSessionsPart {
  uint32_t count;
  uint32_t reserved;
  TProcessSlot entries[CDeviceRoom::kMaxSessions];
};

// With 32-byte slots the owed part takes 8 + 16 * 32 = 520 bytes and ends at 536, before 600; the
// login part takes 40 and ends at 640, before 1024. The sessions take 8 + 512 * 32 = 16392, which
// makes the file 17416 bytes. bPrepare compares that size exactly, so raising a maximum makes it
// lay out existing files afresh.
constexpr off_t kOwedOffset = 16;
constexpr off_t kLoginOffset = 600;
constexpr off_t kSessionsOffset = 1024;
static_assert(kOwedOffset + sizeof(TOwedPart) <= kLoginOffset, "the parts of the room do not overlap");
static_assert(kLoginOffset + sizeof(TLoginPart) <= kSessionsOffset, "the parts of the room do not overlap");
constexpr off_t kFileSize = kSessionsOffset + sizeof(TSessionsPart);
// The file's own lock is held for a read and a write at most: one that is
// not had by then is held by someone who does not let go.
constexpr int kRoomLockMs = 1000;

// A short read counts as a failure, so no caller works on a half-filled structure. pread and
// pwrite take the offset themselves and leave the descriptor's position alone.
bool bReadAt(int fd, void* data, size_t length, off_t offset) {
  return ::pread(fd, data, length, offset) == static_cast<ssize_t>(length);
}

bool bWriteAt(int fd, const void* data, size_t length, off_t offset) {
  return ::pwrite(fd, data, length, offset) == static_cast<ssize_t>(length);
}

TProcessSlot slotOf(const TProcessId& process, uint32_t handle) {
  return {process.pid, handle, process.startTicks, process.pidNamespace, process.timeNamespace};
}

TProcessId processOf(const TProcessSlot& slot) {
  return {slot.pid, slot.startTicks, slot.pidNamespace, slot.timeNamespace};
}

// A pid alone is not enough: the system reuses the numbers, and two pid namespaces can each have
// the same one. The start time and the namespaces tell such processes apart.
bool bSameProcess(const TProcessId& a, const TProcessId& b) {
  return a.pid == b.pid && a.startTicks == b.startTicks && a.pidNamespace == b.pidNamespace &&
         a.timeNamespace == b.timeNamespace;
}

// The file's own lock, tried until a deadline a second away.
class CRoomLock {
 public:
  // The constructor can return without the lock, so bHeld must be asked before the file is
  // touched. A lock held elsewhere or an interrupted call is tried again each millisecond until
  // the deadline; another error ends the attempt at once.
  explicit CRoomLock(int fd) : m_fd(fd) {
    const TDeadline deadline = deadlineIn(kRoomLockMs);
    for (;;) {
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        m_held = true;
        return;
      }
      if ((errno != EWOULDBLOCK && errno != EINTR) || bPassed(deadline)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // The room's descriptor stays open after the change, so the lock has to be released explicitly;
  // no close would do it here.
  ~CRoomLock() {
    if (m_held) ::flock(m_fd, LOCK_UN);
  }
  CRoomLock(const CRoomLock&) = delete;
  CRoomLock& operator=(const CRoomLock&) = delete;
  bool bHeld() const { return m_held; }

 private:
  int m_fd;
  bool m_held = false;
};

// Whether the user belongs to the group (as a primary or a further group).
bool bUserInGroup(uid_t user, gid_t group) {
  struct passwd entry {};
  struct passwd* found = nullptr;
  // The strings that `entry` points to, pw_name among them, live in this buffer, so it must
  // outlast the getgrouplist calls below.
  std::vector<char> text(4096);
  if (getpwuid_r(user, &entry, text.data(), text.size(), &found) != 0 || found == nullptr) return false;
  if (found->pw_gid == group) return true;
  int count = 64;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  // When the array is too small, the call fails and leaves the number needed in `count`: for a
  // user in 100 groups the first try with 64 fails, and the second has room for 100.
  if (getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<size_t>(count));
    if (getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) return false;
  }
  return std::find(groups.begin(), groups.begin() + count, group) != groups.begin() + count;
}

// Why a room that is there already may not be trusted: it lets write, or
// belongs to, someone who may not use the device. Empty when it may be.
std::string distrustOf(int fd, const TRoomAccess& access) {
  if (access.bEveryone) return "";
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::strerror(errno);
  // The group's write bit is acceptable only where the node grants it to the very same group. With
  // a node of mode 0660 and group 20, a room writable by group 30 is refused.
  const bool bGroupMayWrite = (access.mode & 0020) != 0 && info.st_gid == access.group;
  const bool bOthersMayWrite = (access.mode & 0002) != 0;
  if ((info.st_mode & 0020) != 0 && !bGroupMayWrite) return "its group may write it and may not use the device";
  if ((info.st_mode & 0002) != 0 && !bOthersMayWrite) return "every user may write it";
  const uid_t owner = info.st_uid;
  // The owner matters even when the mode bits fit, because an owner can change the mode at will.
  // Root, this user and the node's owner pass directly; another owner must get write access to the
  // node through its mode or group.
  if (owner == 0 || owner == ::geteuid() || owner == access.owner || bOthersMayWrite) return "";
  if ((access.mode & 0020) != 0 && bUserInGroup(owner, access.group)) return "";
  return "it belongs to user " + std::to_string(owner) + ", who may not use the device";
}

}  // namespace

// A path that is no node or file yields the defaults, open to everyone with mode 0666. For a node
// of mode 0660, bEveryone is false and the room gets 0660; for 0440 it gets 0640, since the room's
// owner must be able to read and write it.
TRoomAccess tRoomAccessOf(const std::string& path) {
  struct stat node {};
  if (::stat(path.c_str(), &node) != 0 || !(S_ISCHR(node.st_mode) || S_ISREG(node.st_mode))) return {};
  TRoomAccess access;
  access.bEveryone = (node.st_mode & 0006) == 0006;
  access.mode = (node.st_mode & 0666) | 0600;
  access.owner = node.st_uid;
  access.group = node.st_gid;
  return access;
}

std::string CDeviceRoom::usbRoomName(const std::string& path, const std::string& serial) {
  return CDeviceLock::deviceFileStem(path, serial) + ".room";
}

// The address and port enter only the hash, while the user number stays readable: user 1000 gets
// "vexor-daemon1000-", 16 hex digits and ".room".
std::string CDeviceRoom::daemonRoomName(const std::string& address, int port) {
  return CDeviceLock::deviceFileStem(address + ":" + std::to_string(port), "daemon" + std::to_string(::geteuid())) +
         ".room";
}

// Any earlier room is closed first, and the members are set only once the file has passed
// distrustOf, so a failed open leaves the object closed.
bool CDeviceRoom::bOpen(const std::string& name, const TRoomAccess& access, ILogTarget* log, std::string& problem) {
  vClose();
  m_log = log;
  const std::string path = CDeviceLock::lockFolder() + "/" + name;
  bool bMade = false;
  const int fd = iOpenSharedFile(path, O_RDWR, access.mode, problem, &bMade);
  if (fd < 0) return false;
  // The user id -1 leaves the owner unchanged, so only the group is altered. If that fails, the
  // group bits would admit the wrong group, and the mode is cut down, for example from 0660 to
  // 0600.
  if (bMade && !access.bEveryone && ::fchown(fd, static_cast<uid_t>(-1), access.group) != 0)
    ::fchmod(fd, access.mode & 0600);  // not the device's group: for this user alone
  const std::string distrust = bMade ? "" : distrustOf(fd, access);
  if (!distrust.empty()) {
    problem = path + ": " + distrust;
    ::close(fd);
    return false;
  }
  m_fd = fd;
  m_name = name;
  m_path = path;
  m_access = access;
  if (!bPrepare(bMade)) {
    // The message is put together before vClose, which empties m_path.
    problem = m_path + ": cannot be laid out (held by another program, or " + std::strerror(errno) + ")";
    vClose();
    return false;
  }
  return true;
}

void CDeviceRoom::vClose() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  m_name.clear();
  m_path.clear();
}

bool CDeviceRoom::bPrepare(bool bMade) {
  auto bLaidOut = [this] {
    char magic[sizeof kMagic];
    struct stat info {};
    return ::fstat(m_fd, &info) == 0 && info.st_size == kFileSize && bReadAt(m_fd, magic, sizeof magic, 0) &&
           std::memcmp(magic, kMagic, sizeof magic) == 0;
  };
  // A file that is already laid out is accepted without the lock, so opening does not wait for
  // other programs in the usual case.
  if (!bMade && bLaidOut()) return true;
  CRoomLock lock(m_fd);
  if (!lock.bHeld()) return false;
  if (bLaidOut()) return true;  // by another program meanwhile
  // Cutting the file to nothing before extending it turns all of it into zeros, which read as no
  // owed answers, no login and no sessions. The magic is written last: if the program ends in
  // between, the file still fails bLaidOut and the next open starts over.
  if (::ftruncate(m_fd, 0) != 0 || ::ftruncate(m_fd, kFileSize) != 0) return false;
  return bWriteAt(m_fd, kMagic, sizeof kMagic, 0);
}

// Reads errno, so it has to be called right after the failing call, before anything else can
// change it.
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
  // The count comes from a file that others write; without this limit a damaged value would lead
  // the loop past the 16 slots.
  const size_t count = std::min<size_t>(part.count, kMaxOwed);
  for (size_t i = 0; i < count; ++i) {
    const TOwedSlot& slot = part.entries[i];
    entries.push_back({slot.function, slot.probe != 0, slot.sentNs, slot.expiryNs, slot.owner});
  }
  return true;
}

bool CDeviceRoom::bStore(const std::vector<TOwedAnswer>& entries) {
  TOwedPart part{};
  // Beyond its room the oldest go first: they are the likeliest to have
  // gone by, and a probe gets past them all the same.
  const size_t skip = entries.size() > kMaxOwed ? entries.size() - kMaxOwed : 0;
  // Entries are expected oldest first: of 18, skip is 2 and the last 16 are written.
  for (size_t i = skip; i < entries.size(); ++i) {
    const TOwedAnswer& entry = entries[i];
    part.entries[part.count++] = {entry.function, entry.bProbe ? 1u : 0u, entry.sentNs, entry.expiryNs, entry.owner};
  }
  // Only the header and the slots in use are written: 8 + 3 * 32 = 104 bytes for three answers, 8
  // for an empty list. What lies behind is ignored, as bLoad goes by the count.
  const size_t used = offsetof(TOwedPart, entries) + part.count * sizeof(TOwedSlot);
  if (m_fd < 0 || !bWriteAt(m_fd, &part, used, kOwedOffset)) {
    vLogFailure("writing the owed answers");
    return false;
  }
  return true;
}

// The count is read first and then only that many slots, so an empty list costs a single 4-byte
// read. Must run inside bChangeShared, or the count and the slots could come from different
// writes.
bool CDeviceRoom::bReadSessions(std::vector<TSessionHeld>& sessions) {
  sessions.clear();
  uint32_t count = 0;
  if (!bReadAt(m_fd, &count, sizeof count, kSessionsOffset)) return false;
  count = std::min<uint32_t>(count, kMaxSessions);
  std::vector<TProcessSlot> slots(count);
  if (count > 0 && !bReadAt(m_fd, slots.data(), count * sizeof(TProcessSlot),
                            kSessionsOffset + offsetof(TSessionsPart, entries)))
    return false;
  for (const TProcessSlot& slot : slots) sessions.push_back({processOf(slot), slot.handle});
  return true;
}

// The slots go before the count, so a failure while writing them leaves the old count in place.
// Sessions beyond kMaxSessions are cut off at the end; the callers keep within that limit.
bool CDeviceRoom::bWriteSessions(const std::vector<TSessionHeld>& sessions) {
  const uint32_t count = static_cast<uint32_t>(std::min<size_t>(sessions.size(), kMaxSessions));
  std::vector<TProcessSlot> slots;
  for (uint32_t i = 0; i < count; ++i) slots.push_back(slotOf(sessions[i].owner, sessions[i].handle));
  if (count > 0 && !bWriteAt(m_fd, slots.data(), count * sizeof(TProcessSlot),
                             kSessionsOffset + offsetof(TSessionsPart, entries)))
    return false;
  return bWriteAt(m_fd, &count, sizeof count, kSessionsOffset);
}

// Returns false when the room is closed, the lock is not had or the change itself reports failure.
// Changes must not be nested: flock on the same descriptor succeeds again at once, and the inner
// CRoomLock's destructor would then release the lock under the outer change.
template <class TChange>
bool CDeviceRoom::bChangeShared(TChange change) {
  if (m_fd < 0) return false;
  CRoomLock lock(m_fd);
  if (!lock.bHeld()) {
    if (m_log != nullptr)
      m_log->log(LOG_ERROR, "%s: its lock is held by another program; the room is left as it is", m_path.c_str());
    return false;
  }
  return change();
}

void CDeviceRoom::vNoteSession(uint32_t handle) {
  const TProcessId self = tThisProcess();
  bChangeShared([&] {
    std::vector<TSessionHeld> sessions;
    if (!bReadSessions(sessions)) {
      vLogFailure("reading the sessions");
      return false;
    }
    // Removing the handle's old record first keeps each handle in the list once. It also makes
    // space: in a full list of 512, a handle already recorded can still change its owner.
    sessions.erase(std::remove_if(sessions.begin(), sessions.end(),
                                  [&](const TSessionHeld& held) { return held.handle == handle; }),
                   sessions.end());
    // A full record keeps what it holds: a session of a gone process in it
    // is still to be closed.
    if (sessions.size() >= kMaxSessions) {
      if (m_log != nullptr)
        m_log->log(LOG_WARN, "%s: %zu sessions held; session %u is not recorded", m_path.c_str(), sessions.size(),
                   handle);
      return false;
    }
    sessions.push_back({self, handle});
    if (!bWriteSessions(sessions)) vLogFailure("writing the sessions");
    return true;
  });
}

void CDeviceRoom::vForgetSession(uint32_t handle) {
  bChangeShared([&] {
    std::vector<TSessionHeld> sessions;
    if (!bReadSessions(sessions)) return false;
    const size_t before = sessions.size();
    sessions.erase(std::remove_if(sessions.begin(), sessions.end(),
                                  [&](const TSessionHeld& held) { return held.handle == handle; }),
                   sessions.end());
    // The file is written only when a record was actually removed; forgetting an unknown handle
    // changes nothing.
    if (sessions.size() != before && !bWriteSessions(sessions)) vLogFailure("writing the sessions");
    return true;
  });
}

// False also results when the room is closed, locked for too long or unreadable, so it does not
// prove that nobody holds the session. This process's own records are looked at like the others.
bool CDeviceRoom::bHeldByLiveProcess(uint32_t handle) {
  bool bHeld = false;
  bChangeShared([&] {
    std::vector<TSessionHeld> sessions;
    if (!bReadSessions(sessions)) return false;
    bHeld = std::any_of(sessions.begin(), sessions.end(),
                        [&](const TSessionHeld& held) { return held.handle == handle && !bIsGone(held.owner); });
    return true;
  });
  return bHeld;
}

// Finding and removing the records happens under one lock, so two programs that look at the same
// time do not both get the same session to close.
std::vector<TSessionHeld> CDeviceRoom::takeSessionsOfEndedProcesses() {
  std::vector<TSessionHeld> taken;
  bChangeShared([&] {
    std::vector<TSessionHeld> sessions;
    if (!bReadSessions(sessions)) {
      vLogFailure("reading the sessions");
      return false;
    }
    // Judged once each: a process may end between two looks.
    std::vector<TSessionHeld> kept;
    for (const TSessionHeld& held : sessions) (bIsGone(held.owner) ? taken : kept).push_back(held);
    if (taken.empty()) return true;
    // If the shortened list cannot be written, nothing is handed out: the records may still be in
    // the file, where another program could take them too.
    if (!bWriteSessions(kept)) {
      vLogFailure("writing the sessions");
      taken.clear();
    }
    return true;
  });
  return taken;
}

void CDeviceRoom::vPutBack(const std::vector<TSessionHeld>& back) {
  if (back.empty()) return;
  bChangeShared([&] {
    std::vector<TSessionHeld> sessions;
    if (!bReadSessions(sessions)) return false;
    for (const TSessionHeld& held : back) {
      const bool bTaken = std::any_of(sessions.begin(), sessions.end(),
                                      [&](const TSessionHeld& other) { return other.handle == held.handle; });
      // The handle is compared with the list as it grows, so a handle that occurs twice in `back`
      // is added once. Records that find the list full are dropped.
      if (!bTaken && sessions.size() < kMaxSessions) sessions.push_back(held);
    }
    if (!bWriteSessions(sessions)) vLogFailure("writing the sessions");
    return true;
  });
}

// There is one slot for the maker, so a new login replaces the earlier record. The handle is 0
// because a login has none.
void CDeviceRoom::vNoteLoginMaker() {
  const TLoginPart part{1, 0, slotOf(tThisProcess(), 0)};
  bChangeShared([&] {
    if (!bWriteAt(m_fd, &part, sizeof part, kLoginOffset)) vLogFailure("writing the login's maker");
    return true;
  });
}

// An all-zero part has `made` at 0, the same state as in a freshly laid out file.
void CDeviceRoom::vForgetLoginMaker() {
  const TLoginPart part{};
  bChangeShared([&] {
    if (!bWriteAt(m_fd, &part, sizeof part, kLoginOffset)) vLogFailure("writing the login's maker");
    return true;
  });
}

bool CDeviceRoom::bLoginMaker(TProcessId& maker) {
  bool bMade = false;
  bChangeShared([&] {
    TLoginPart part{};
    if (!bReadAt(m_fd, &part, sizeof part, kLoginOffset)) return false;
    bMade = part.made == 1 && !bSameProcess(processOf(part.maker), tThisProcess());
    // Filled in even when the result is false, for instance when this process is the maker, so
    // callers must check the result before using it.
    maker = processOf(part.maker);
    return true;
  });
  return bMade;
}

// Not the opposite of bLoginMadeByAnotherLiveProcess: both are false when no login is recorded,
// when this process made it or when the room cannot be read. A caller must not infer one from the
// other.
bool CDeviceRoom::bLoginMakerGone() {
  TProcessId maker;
  return bLoginMaker(maker) && bIsGone(maker);
}

bool CDeviceRoom::bLoginMadeByAnotherLiveProcess() {
  TProcessId maker;
  return bLoginMaker(maker) && !bIsGone(maker);
}

}  // namespace calder

/*
 * Gives the tests direct access to the room's session records: planted records are built by
 * liveRecord or endedRecord, written by bWriteRoomSessions and read back by roomSessions. No
 * function here locks the room. The remaining functions fork children that drop to another user,
 * to run a check or to hold a file lock.
 */
#include "room_records.h"

#include <fcntl.h>
#include <signal.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>

#include "shared_names.h"

namespace device_testing {

namespace {

uint64_t namespaceOf(const char* path) {
  struct stat info {};
  return ::stat(path, &info) == 0 ? static_cast<uint64_t>(info.st_ino) : 0;
}

uint64_t startTicksOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(stat)), {});
  // The command name stands in parentheses and may itself contain spaces or ")", so fields are
  // counted from the last ")": field 3 follows it and field 22 is the start time.
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  for (int i = 3; i <= 22; ++i) rest >> field;
  return std::stoull(field);
}

pid_t endedPid() {
  // Only ESRCH proves that no process has the id; EPERM means that one runs under another user.
  for (pid_t pid = 4000000; pid > 300; --pid)
    if (::kill(pid, 0) != 0 && errno == ESRCH) return pid;
  return -1;
}

}  // namespace

std::string roomOf(testing_support::FramedSimulator& rig) {
  if (rig.framing() == testing_support::Framing::Tls) return devsim::daemonRoom("localhost", rig.sim().tlsPort());
  return devsim::usbSharedFile(rig.sim().path(rig.name()), testing_support::defaultDevice().serial, ".room");
}

std::vector<TRoomSession> roomSessions(const std::string& room) {
  std::vector<TRoomSession> sessions;
  const int fd = ::open(room.c_str(), O_RDONLY | O_NOFOLLOW);
  if (fd < 0) return sessions;
  uint32_t count = 0;
  // The count is checked before the resize, so a damaged one yields an empty list and no huge
  // allocation.
  if (::pread(fd, &count, sizeof count, kRoomSessionsAt) == sizeof count && count <= kRoomMaxSessions) {
    sessions.resize(count);
    const ssize_t length = static_cast<ssize_t>(count * sizeof(TRoomSession));
    // Records start 8 bytes after the count, at 1032, and take 32 bytes each: record 2 is at 1096.
    // A short read drops them all.
    if (count > 0 && ::pread(fd, sessions.data(), length, kRoomSessionsAt + 8) != length) sessions.clear();
  }
  ::close(fd);
  return sessions;
}

bool bWriteRoomSessions(int fd, const std::vector<TRoomSession>& sessions) {
  const uint32_t count = static_cast<uint32_t>(sessions.size());
  const ssize_t length = static_cast<ssize_t>(count * sizeof(TRoomSession));
  // Records go before the count, so when writing them fails the old count stays.
  if (count > 0 && ::pwrite(fd, sessions.data(), length, kRoomSessionsAt + 8) != length) return false;
  return ::pwrite(fd, &count, sizeof count, kRoomSessionsAt) == sizeof count;
}

TRoomSession liveRecord(pid_t pid, uint32_t handle) {
  return {pid, handle, startTicksOf(pid), namespaceOf("/proc/self/ns/pid"), namespaceOf("/proc/self/ns/time")};
}

TRoomSession endedRecord(uint32_t handle) {
  return {endedPid(), handle, 1, namespaceOf("/proc/self/ns/pid"), namespaceOf("/proc/self/ns/time")};
}

int iAsOtherUser(const std::function<int()>& what) {
  const pid_t child = ::fork();
  if (child == 0) {
    // Groups go first: after setuid the process may no longer change them.
    if (::setgroups(0, nullptr) != 0 || ::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0) ::_exit(90);
    ::_exit(what());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

pid_t holdFlockAsOtherUser(const std::string& file) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0) ::_exit(90);
    int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW);
    if (fd < 0) fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(91);
    (void)!::write(ready[1], "x", 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char c;
  // The parent's write end is closed, so a child that exits before it has the lock ends this read
  // with 0 instead of blocking it.
  const bool bHolds = ::read(ready[0], &c, 1) == 1;
  ::close(ready[0]);
  if (!bHolds) {
    ::waitpid(child, nullptr, 0);
    return -1;
  }
  return child;
}

void stopChild(pid_t child) {
  // A failed holdFlockAsOtherUser gives -1, and kill(-1) would signal every process this one may
  // signal.
  if (child <= 0) return;
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

}  // namespace device_testing

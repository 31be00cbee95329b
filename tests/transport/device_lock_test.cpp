// The lock that programs sharing a USB device hold around each exchange:
// on the device node when the path is a file, else on a lock file named by
// serial number and path; waited for until a deadline.
#include "device_lock.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "work_dir.h"

namespace {

using calder::CDeviceLock;
using Clock = std::chrono::steady_clock;

// A program that holds the lock of `file` until it is destroyed.
class OtherHolder {
 public:
  explicit OtherHolder(const std::string& file) : m_fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC)) {
    EXPECT_GE(m_fd, 0) << file;
    EXPECT_EQ(::flock(m_fd, LOCK_EX | LOCK_NB), 0);
  }
  ~OtherHolder() { ::close(m_fd); }

 private:
  int m_fd;
};

TEST(DeviceLock, ANodeThatIsAFileIsLockedItself) {
  testing_support::ScopedWorkDir dir;
  const std::string node = dir.file("hidraw3");
  ::close(::open(node.c_str(), O_CREAT | O_WRONLY, 0600));
  CDeviceLock lock;
  ASSERT_TRUE(lock.bOpen(node, "0123456789AB", nullptr));
  ASSERT_TRUE(lock.bLock(calder::deadlineIn(0)));
  // Held: nobody else gets it.
  const int other = ::open(node.c_str(), O_RDONLY);
  EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
  lock.vUnlock();
  EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  ::close(other);
}

TEST(DeviceLock, IsWaitedForUntilTheDeadlineAndHadOnceFree) {
  testing_support::ScopedWorkDir dir;
  const std::string node = dir.file("hidraw0");
  ::close(::open(node.c_str(), O_CREAT | O_WRONLY, 0600));
  CDeviceLock lock;
  ASSERT_TRUE(lock.bOpen(node, "0123456789AB", nullptr));
  {
    OtherHolder other(node);
    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(lock.bLock(calder::deadlineIn(200)));
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(200));
  }
  EXPECT_TRUE(lock.bLock(calder::deadlineIn(0)));
  // Closing (a reset of the connection) lets it go.
  lock.vClose();
  OtherHolder after(node);
}

// Whether another opening of the file gets its lock now.
bool bFree(const std::string& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  const bool free = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (fd >= 0) ::close(fd);
  return free;
}

// A forked child shares the open file, and with it the lock its parent
// holds: the child lets go of its copy without ending the parent's lock, and
// the parent's close ends it although a child still has the file open.
TEST(DeviceLock, SharedWithAForkedChild) {
  testing_support::ScopedWorkDir dir;
  const std::string node = dir.file("hidraw4");
  ::close(::open(node.c_str(), O_CREAT | O_WRONLY, 0600));
  CDeviceLock lock;
  ASSERT_TRUE(lock.bOpen(node, "0123456789AB", nullptr));
  ASSERT_TRUE(lock.bLock(calder::deadlineIn(0)));

  const pid_t lettingGo = fork();
  ASSERT_GE(lettingGo, 0);
  if (lettingGo == 0) {
    lock.vLetGo();
    _exit(bFree(node) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(lettingGo, &status, 0), lettingGo);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's letting go ended the parent's lock";
  EXPECT_FALSE(bFree(node));

  int toChild[2];
  ASSERT_EQ(::pipe(toChild), 0);
  const pid_t keeping = fork();
  ASSERT_GE(keeping, 0);
  if (keeping == 0) {
    // Keeps its copy of the descriptor until told to end.
    ::close(toChild[1]);
    char byte;
    _exit(::read(toChild[0], &byte, 1) == 1 ? 0 : 1);
  }
  ::close(toChild[0]);
  lock.vClose();
  EXPECT_TRUE(bFree(node)) << "the lock outlived the parent's close in the child's copy of the file";
  EXPECT_EQ(::write(toChild[1], "x", 1), 1);
  ::close(toChild[1]);
  ASSERT_EQ(waitpid(keeping, &status, 0), keeping);
}

TEST(DeviceLock, PathsThatAreNoFilesGetALockFileByTheirSerialAndPath) {
  const std::string folder = "/x";
  // The serial number comes from the device: only letters and digits name the file.
  EXPECT_EQ(CDeviceLock::lockFileName(folder, "devsim:dev0", "../../etc/0A"),
            CDeviceLock::lockFileName(folder, "devsim:dev0", "etc0A"));
  EXPECT_EQ(CDeviceLock::lockFileName(folder, "devsim:dev0", "../../etc/0A").find("/x/vexor-etc0A-"), 0u);
  EXPECT_NE(CDeviceLock::lockFileName(folder, "devsim:dev0", "0A"), CDeviceLock::lockFileName(folder, "devsim:dev1", "0A"));
  EXPECT_NE(CDeviceLock::lockFileName(folder, "p", "0A"), CDeviceLock::lockFileName(folder, "p", "0B"));

  // Two openings of one such device share the file; another path does not.
  const std::string path = "1-2:1.0-" + std::to_string(::getpid());
  CDeviceLock mine, theirs, elsewhere;
  ASSERT_TRUE(mine.bOpen(path, "0A", nullptr));
  ASSERT_TRUE(theirs.bOpen(path, "0A", nullptr));
  ASSERT_TRUE(elsewhere.bOpen(path + "-other", "0A", nullptr));
  ASSERT_TRUE(mine.bLock(calder::deadlineIn(0)));
  EXPECT_FALSE(theirs.bLock(calder::deadlineIn(20)));
  EXPECT_TRUE(elsewhere.bLock(calder::deadlineIn(0)));
  mine.vUnlock();
  EXPECT_TRUE(theirs.bLock(calder::deadlineIn(0)));

  // Every user's programs can open it.
  const std::string file = CDeviceLock::lockFileName(CDeviceLock::lockFolder(), path, "0A");
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  for (const std::string& made : {file, CDeviceLock::lockFileName(CDeviceLock::lockFolder(), path + "-other", "0A")})
    std::filesystem::remove(made);
}

}  // namespace

// The lock that programs sharing a USB device hold around each exchange:
// on the device node when the path is a file, else on a lock file named by
// serial number and path; waited for until a deadline.
#include "device_lock.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <fcntl.h>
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

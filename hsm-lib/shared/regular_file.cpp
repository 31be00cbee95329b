/*
 * Opens a path only when it names a regular file within a size limit, then reads the file whole or
 * gives its descriptor away. bOpen comes first and keeps the descriptor and the limit, which the
 * read applies again because the file may have grown since. Failures are recorded in a
 * TFileProblem, which fileProblemText turns into a line for the log. bReadRegularFile runs both
 * steps on a temporary object, so the descriptor is closed on the way out.
 */
#include "regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace calder {

namespace {

// The first buffer when the file's size cannot be learned, and the least size the buffer grows to
// after that.
constexpr size_t kFirstRead = 64 * 1024;

// Returns false so that a caller can record the problem and fail in one statement.
bool bFail(TFileProblem& problem, EFileRead status, int error = 0, unsigned int type = 0) {
  problem.status = status;
  problem.error = error;
  problem.type = type;
  return false;
}

std::string errorText(int error) {
  char buffer[256];
  // The GNU form: it returns the text, which may or may not be in the buffer.
  return strerror_r(error, buffer, sizeof buffer);
}

}  // namespace

CRegularFile::~CRegularFile() {
  if (m_fd >= 0) close(m_fd);
}

bool CRegularFile::bOpen(const std::string& path, uint64_t limit, TFileProblem& problem) {
  problem = TFileProblem();
  // Looked at before it is opened, so that no device is opened at all.
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return bFail(problem, EFileRead::CANNOT_OPEN, errno);
  if (!S_ISREG(info.st_mode)) return bFail(problem, EFileRead::NOT_REGULAR, 0, info.st_mode & S_IFMT);

  // Without blocking, and looked at again through the descriptor: the path
  // may name something else by now.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return bFail(problem, EFileRead::CANNOT_OPEN, errno);
  // error arrives by value, so the errno of a failed fstat is taken before close can change it.
  auto refuse = [&](EFileRead status, int error, unsigned int type) {
    close(fd);
    return bFail(problem, status, error, type);
  };
  struct stat opened;
  if (fstat(fd, &opened) != 0) return refuse(EFileRead::READ_FAILED, errno, 0);
  if (!S_ISREG(opened.st_mode)) return refuse(EFileRead::NOT_REGULAR, 0, opened.st_mode & S_IFMT);
  // A file of exactly the limit passes: with a limit of 100, 100 bytes are accepted and 101
  // refused.
  if (static_cast<uint64_t>(opened.st_size) > limit) return refuse(EFileRead::TOO_LARGE, 0, 0);
  // A regular file never blocks; readers of the descriptor expect the usual mode.
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  // The earlier file is given up only after the new one has passed each check, so a failed bOpen
  // leaves the object as it was.
  if (m_fd >= 0) close(m_fd);
  m_fd = fd;
  m_limit = limit;
  return true;
}

template <class Bytes>
bool CRegularFile::bReadBytes(Bytes& data, TFileProblem& problem) {
  problem = TFileProblem();
  data.clear();
  if (m_fd < 0) return bFail(problem, EFileRead::READ_FAILED, EBADF);
  // One byte past the limit tells a file that is larger.
  const uint64_t capacity = std::min<uint64_t>(m_limit, data.max_size() - 1) + 1;
  struct stat info;
  // One byte more than the size leaves room for the read that finds the end: a 10-byte file gets
  // an 11-byte buffer, and the second read returns 0 without growing it.
  const uint64_t expected = fstat(m_fd, &info) == 0 ? static_cast<uint64_t>(info.st_size) + 1 : kFirstRead;
  size_t used = 0;
  for (;;) {
    if (used == data.size()) {
      // Full at one byte past the limit: with a limit of 100, capacity is 101, and 101 bytes used
      // is reported as TOO_LARGE below.
      if (used >= capacity) break;
      const uint64_t wanted = data.empty() ? expected : std::max<uint64_t>(data.size() * 2, kFirstRead);
      data.resize(static_cast<size_t>(std::min(capacity, wanted)));
    }
    const ssize_t n = read(m_fd, data.data() + used, data.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Kept before the buffer is cleared, as later calls may change errno.
      const int error = errno;
      data.clear();
      return bFail(problem, EFileRead::READ_FAILED, error);
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  // Cuts off the part of the buffer that no read filled.
  data.resize(used);
  if (used > m_limit) {
    data.clear();
    return bFail(problem, EFileRead::TOO_LARGE);
  }
  return true;
}

bool CRegularFile::bReadAll(std::vector<unsigned char>& data, TFileProblem& problem) {
  return bReadBytes(data, problem);
}

bool CRegularFile::bReadAll(TSecretBytes& data, TFileProblem& problem) { return bReadBytes(data, problem); }

// Forgets the descriptor so that the destructor does not close it. Gives -1 when no file is open;
// a later bReadAll fails with EBADF.
int CRegularFile::iRelease() {
  const int fd = m_fd;
  m_fd = -1;
  return fd;
}

bool bReadRegularFile(const std::string& path, uint64_t limit, std::vector<unsigned char>& data,
                      TFileProblem& problem) {
  CRegularFile file;
  // When bOpen fails, data keeps its old contents; when the read fails, data is left empty.
  return file.bOpen(path, limit, problem) && file.bReadAll(data, problem);
}

bool bReadRegularFile(const std::string& path, uint64_t limit, TSecretBytes& data, TFileProblem& problem) {
  CRegularFile file;
  return file.bOpen(path, limit, problem) && file.bReadAll(data, problem);
}

const char* fileTypeText(unsigned int type) {
  switch (type) {
    case S_IFDIR:
      return "a directory";
    case S_IFIFO:
      return "a named pipe (FIFO)";
    case S_IFCHR:
      return "a character device";
    case S_IFBLK:
      return "a block device";
    case S_IFSOCK:
      return "a socket";
    default:
      return "a special file";
  }
}

std::string fileProblemText(const std::string& path, const TFileProblem& problem, uint64_t limit) {
  switch (problem.status) {
    case EFileRead::OK:
      // No problem to describe: the result is the bare path.
      break;
    case EFileRead::CANNOT_OPEN:
      return path + ": cannot be opened: " + errorText(problem.error);
    case EFileRead::NOT_REGULAR:
      return path + ": it is " + fileTypeText(problem.type) + ", not a regular file";
    case EFileRead::TOO_LARGE:
      return path + ": it is larger than " + std::to_string(limit) + " bytes";
    case EFileRead::READ_FAILED:
      return path + ": cannot be read: " + errorText(problem.error);
  }
  return path;
}

}  // namespace calder

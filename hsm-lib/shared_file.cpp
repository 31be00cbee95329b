#include "shared_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "regular_file.h"

namespace calder {

namespace {

// The file behind the descriptor must be a regular one.
int iKeepIfRegular(int fd, const std::string& path, std::string& problem) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    problem = path + ": " + std::strerror(errno);
    ::close(fd);
    return -1;
  }
  if (!S_ISREG(info.st_mode)) {
    problem = path + ": it is " + fileTypeText(info.st_mode & S_IFMT) + ", not a regular file";
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int iOpenSharedFile(const std::string& path, int access, mode_t mode, std::string& problem, bool* pMade) {
  if (pMade != nullptr) *pMade = false;
  // Never blocking (a named pipe), never through a link.
  const int flags = access | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = ::open(path.c_str(), flags);
    if (fd >= 0) return iKeepIfRegular(fd, path, problem);
    if (errno != ENOENT) break;
    fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, mode);
    if (fd >= 0) {
      ::fchmod(fd, mode);  // whatever the umask
      if (pMade != nullptr) *pMade = true;
      return iKeepIfRegular(fd, path, problem);
    }
    if (errno != EEXIST) break;  // made by another program meanwhile: opened again
  }
  problem = path + ": " + (errno == ELOOP ? std::string("it is a symbolic link") : std::string(std::strerror(errno)));
  return -1;
}

}  // namespace calder

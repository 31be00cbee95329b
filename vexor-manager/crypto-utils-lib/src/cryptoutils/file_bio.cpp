#include "file_bio.h"

#include <openssl/bio.h>
#include <unistd.h>

#include "regular_file.h"

BIO* pOpenFileBio(const std::string& path, uint64_t limit, std::string& problem) {
  calder::CRegularFile file;
  calder::TFileProblem why;
  if (!file.bOpen(path, limit, why)) {
    problem = calder::fileProblemText(path, why, limit);
    return nullptr;
  }
  const int fd = file.iRelease();
  BIO* bio = BIO_new_fd(fd, BIO_CLOSE);
  if (bio == nullptr) {
    close(fd);
    problem = path + ": out of memory";
  }
  return bio;
}

#include "file_bio.h"

#include <openssl/bio.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "regular_file.h"

namespace {

// OpenSSL's line reader (BIO_gets: PEM, text-mode CMS, S/MIME) asks the BIO
// below it for one byte at a time: through a buffer of this size a file
// costs one read() per 64 KiB instead of one per byte.
constexpr long kReadBuffer = 64 * 1024;

// The regular-file reader's checks while reading, kept by a filter between
// the buffer and the descriptor: after a failed read, or past the limit (the
// file has grown since it was opened), every read fails and the problem is
// kept, since OpenSSL's readers take a failed read for the end of the file.
struct TCheckedFile {
  std::string path;
  uint64_t limit = 0;
  uint64_t read = 0;  // bytes delivered from the start of the file
  calder::TFileProblem problem;
};

struct TCheckedMethod {
  BIO_METHOD* method = nullptr;
  int type = 0;
};

TCheckedFile* checkedFile(BIO* bio) { return static_cast<TCheckedFile*>(BIO_get_data(bio)); }

int iCheckedRead(BIO* bio, char* out, int size) {
  TCheckedFile* file = checkedFile(bio);
  BIO* next = BIO_next(bio);
  BIO_clear_retry_flags(bio);
  if (file == nullptr || next == nullptr || file->problem.status != calder::EFileRead::OK) return -1;
  errno = 0;
  const int n = BIO_read(next, out, size);
  const int error = errno;
  if (n > 0) {
    file->read += static_cast<uint64_t>(n);
    if (file->read <= file->limit) return n;
    file->problem.status = calder::EFileRead::TOO_LARGE;
    return -1;
  }
  if (n < 0 && !BIO_should_retry(next)) {
    file->problem.status = calder::EFileRead::READ_FAILED;
    file->problem.error = error != 0 ? error : EIO;
  }
  BIO_copy_next_retry(bio);
  return n;
}

long lCheckedCtrl(BIO* bio, int command, long number, void* pointer) {
  TCheckedFile* file = checkedFile(bio);
  BIO* next = BIO_next(bio);
  if (file == nullptr || next == nullptr) return 0;
  switch (command) {
    case BIO_CTRL_EOF:
      if (file->problem.status != calder::EFileRead::OK) return 0;
      break;
    case BIO_CTRL_RESET:  // read again from the start
    case BIO_C_FILE_SEEK: {
      const long result = BIO_ctrl(next, command, number, pointer);
      if (result >= 0) {
        file->read = command == BIO_CTRL_RESET ? 0 : static_cast<uint64_t>(number);
        file->problem = calder::TFileProblem();
      }
      return result;
    }
    default:
      break;
  }
  return BIO_ctrl(next, command, number, pointer);
}

int iCheckedCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

int iCheckedDestroy(BIO* bio) {
  delete checkedFile(bio);
  BIO_set_data(bio, nullptr);
  return 1;
}

// Made once, kept for the process.
const TCheckedMethod& checkedMethod() {
  static TCheckedMethod checked;
  static std::once_flag once;
  std::call_once(once, [] {
    const int type = BIO_get_new_index();
    BIO_METHOD* method = type > 0 ? BIO_meth_new(type | BIO_TYPE_FILTER, "checked regular file") : nullptr;
    if (method == nullptr || !BIO_meth_set_read(method, iCheckedRead) || !BIO_meth_set_ctrl(method, lCheckedCtrl) ||
        !BIO_meth_set_create(method, iCheckedCreate) || !BIO_meth_set_destroy(method, iCheckedDestroy)) {
      BIO_meth_free(method);
      return;
    }
    checked.method = method;
    checked.type = type | BIO_TYPE_FILTER;
  });
  return checked;
}

}  // namespace

BIO* pOpenFileBio(const std::string& path, uint64_t limit, std::string& problem) {
  calder::CRegularFile file;
  calder::TFileProblem why;
  if (!file.bOpen(path, limit, why)) {
    problem = calder::fileProblemText(path, why, limit);
    return nullptr;
  }
  const TCheckedMethod& checkedFileMethod = checkedMethod();
  BIO* buffer = BIO_new(BIO_f_buffer());
  BIO* checked = checkedFileMethod.method != nullptr ? BIO_new(checkedFileMethod.method) : nullptr;
  const int fd = file.iRelease();
  BIO* source = BIO_new_fd(fd, BIO_CLOSE);
  if (source == nullptr) close(fd);
  if (checked != nullptr) BIO_set_data(checked, new TCheckedFile{path, limit, 0, calder::TFileProblem()});
  if (buffer == nullptr || checked == nullptr || source == nullptr ||
      BIO_set_read_buffer_size(buffer, kReadBuffer) != 1) {
    BIO_free(buffer);
    BIO_free(checked);
    BIO_free(source);
    problem = path + ": out of memory";
    return nullptr;
  }
  return BIO_push(buffer, BIO_push(checked, source));
}

std::string fileBioProblem(BIO* bio) {
  const int type = checkedMethod().type;
  for (BIO* link = bio; link != nullptr; link = BIO_next(link)) {
    if (type == 0 || BIO_method_type(link) != type) continue;
    const TCheckedFile* file = checkedFile(link);
    if (file == nullptr || file->problem.status == calder::EFileRead::OK) return std::string();
    return calder::fileProblemText(file->path, file->problem, file->limit);
  }
  return std::string();
}

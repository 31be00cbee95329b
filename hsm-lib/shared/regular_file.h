#pragma once

// Files that the module and the manager read from paths a user gave: only
// regular files, opened without blocking (a named pipe would wait for a
// writer for good), never more than a size limit that fits what the file
// is meant to hold.
#include <cstdint>
#include <string>
#include <vector>

#include "secret_wipe.h"

namespace calder {

enum class EFileRead {
  OK,
  CANNOT_OPEN,  // missing, no permission, ... (`error` says)
  NOT_REGULAR,  // a directory, named pipe, device or socket (`type` says)
  TOO_LARGE,    // more bytes than the limit
  READ_FAILED,  // opened, but reading failed (`error` says)
};

// Why a file was not read.
struct TFileProblem {
  EFileRead status = EFileRead::OK;
  int error = 0;          // errno of a failed open or read
  unsigned int type = 0;  // the S_IFMT bits of a file that is not regular
};

// An open regular file of at most `limit` bytes (as it was when opened);
// the descriptor is closed with the object unless released.
class CRegularFile {
 public:
  CRegularFile() = default;
  ~CRegularFile();
  CRegularFile(const CRegularFile&) = delete;
  CRegularFile& operator=(const CRegularFile&) = delete;

  // False with `problem` filled when `path` names no regular file, cannot
  // be opened, or is larger than `limit`.
  bool bOpen(const std::string& path, uint64_t limit, TFileProblem& problem);
  // Reads the rest of the file, at most `limit` bytes: a file that has grown
  // past it since it was opened is TOO_LARGE, never cut short.
  bool bReadAll(std::vector<unsigned char>& data, TFileProblem& problem);
  // The same for secret bytes (a key file): every buffer they pass through
  // is wiped when it is released.
  bool bReadAll(TSecretBytes& data, TFileProblem& problem);
  // The descriptor, for a reader of its own; the caller closes it.
  int iRelease();

 private:
  // bReadAll for either kind of byte vector.
  template <class Bytes>
  bool bReadBytes(Bytes& data, TFileProblem& problem);

  int m_fd = -1;
  uint64_t m_limit = 0;
};

// Opens and reads a regular file whole; false with `problem` filled.
bool bReadRegularFile(const std::string& path, uint64_t limit, std::vector<unsigned char>& data, TFileProblem& problem);
bool bReadRegularFile(const std::string& path, uint64_t limit, TSecretBytes& data, TFileProblem& problem);

// "a directory", "a named pipe (FIFO)", ... for the S_IFMT bits.
const char* fileTypeText(unsigned int type);
// The problem as a line for a log, naming the file:
// "/tmp/x: it is a directory, not a regular file".
std::string fileProblemText(const std::string& path, const TFileProblem& problem, uint64_t limit);

}  // namespace calder

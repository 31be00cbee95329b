// Files handed to OpenSSL, opened through the checks for a regular file
// (calder::CRegularFile): a named pipe never blocks the open, a directory,
// device or oversized file is refused. They are read through a buffer, since
// OpenSSL's line reader reads the BIO below it one byte at a time.
#pragma once

#include <openssl/types.h>

#include <cstdint>
#include <string>

// A BIO chain reading the file at `path` (freed with BIO_free_all), null when
// it cannot be opened or is no regular file of at most `limit` bytes;
// `problem` then says why, naming the file.
BIO* pOpenFileBio(const std::string& path, uint64_t limit, std::string& problem);

// Why what was read through such a chain is not the file: a read failed, or
// the file has grown past the limit since it was opened. OpenSSL's readers
// take either for the end of the file, so a reader that takes the whole file
// asks when it is done. Empty while every read has succeeded.
std::string fileBioProblem(BIO* bio);

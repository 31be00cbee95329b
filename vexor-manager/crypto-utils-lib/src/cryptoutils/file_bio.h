// Files handed to OpenSSL, opened through the checks for a regular file
// (calder::CRegularFile): a named pipe never blocks the open, a directory,
// device or oversized file is refused.
#pragma once

#include <openssl/types.h>

#include <cstdint>
#include <string>

// A BIO reading the file at `path`, null when it cannot be opened or is no
// regular file of at most `limit` bytes; `problem` then says why, naming the
// file.
BIO* pOpenFileBio(const std::string& path, uint64_t limit, std::string& problem);

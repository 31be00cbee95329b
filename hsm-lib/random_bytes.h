#pragma once

// Random bytes from the kernel, without exceptions (std::random_device
// throws when its device cannot be read).
#include <sys/random.h>

#include <cerrno>
#include <cstddef>

inline bool bRandomBytes(void* buffer, size_t length) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  while (length > 0) {
    const ssize_t got = getrandom(bytes, length, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += got;
    length -= static_cast<size_t>(got);
  }
  return true;
}

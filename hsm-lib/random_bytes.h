#pragma once

// Random bytes from the kernel, without exceptions (std::random_device
// throws when its device cannot be read).
#include <sys/random.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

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

// A number that names one opening of a device or connection: random, never
// 0; a counter where no random bits can be had.
inline uint64_t u64NewOpeningId() {
  static uint64_t counter = 0;
  uint64_t id = 0;
  if (!bRandomBytes(&id, sizeof id)) id = __atomic_add_fetch(&counter, 1, __ATOMIC_RELAXED);
  return id != 0 ? id : 1;
}

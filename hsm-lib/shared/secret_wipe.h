#pragma once

// The one way secrets (passwords, PINs, key bytes, PEM texts of private
// keys) are wiped: with a store that the compiler may not drop as dead,
// over the holder's whole buffer, before the buffer is reused or freed.
#include <cstddef>
#include <limits>
#include <new>
#include <string>
#include <vector>

namespace calder {

// Overwrites `length` bytes at `data` with zero bytes.
void vWipeBytes(void* data, size_t length);

// Overwrites the string's whole buffer (its capacity, not only its size:
// a longer earlier text leaves its tail there), then empties it.
void vWipeSecret(std::string& secret);
void vWipeSecret(std::vector<unsigned char>& secret);

// Puts `value` into `holder`, whose earlier text is wiped first.
void vReplaceSecret(std::string& holder, const std::string& value);

// An allocator whose buffers are wiped before they go back to the heap, so
// that a container of secret bytes leaves nothing behind when it grows,
// shrinks or is destroyed.
template <class T>
struct CWipingAllocator {
  using value_type = T;
  CWipingAllocator() = default;
  template <class U>
  CWipingAllocator(const CWipingAllocator<U>&) {}
  T* allocate(size_t count) {
    if (count > std::numeric_limits<size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(::operator new(count * sizeof(T)));
  }
  void deallocate(T* data, size_t count) {
    vWipeBytes(data, count * sizeof(T));
    ::operator delete(data);
  }
  template <class U>
  bool operator==(const CWipingAllocator<U>&) const {
    return true;
  }
  template <class U>
  bool operator!=(const CWipingAllocator<U>&) const {
    return false;
  }
};

// Secret bytes, wiped whenever their buffer is released.
using TSecretBytes = std::vector<unsigned char, CWipingAllocator<unsigned char>>;

}  // namespace calder

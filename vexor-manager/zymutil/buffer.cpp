/*
 * Manages one heap block of bytes and its length, swapping in a new block whenever the contents
 * are replaced or grown. Copying, assignment and copyData all go through copyOf, while setData and
 * the pointer constructor adopt the caller's block. A null block always has length zero, so the
 * methods can test the length alone before touching the bytes.
 */
#include "zymutil/buffer.h"

#include <cstring>
#include <wx/arrimpl.cpp>

#include "zymutil/exceptions.h"

namespace zymutil {

WX_DEFINE_OBJARRAY(TBufferList);

CBuffer CBuffer::ms_emptyBuf;

namespace {

unsigned char* copyOf(const void* src, size_t len) {
  if (src == nullptr || len == 0) return nullptr;
  unsigned char* copy = new unsigned char[len];
  std::memcpy(copy, src, len);
  return copy;
}

}  // namespace

CBuffer::CBuffer() = default;

CBuffer::CBuffer(unsigned char* data, size_t len) : m_data(data), m_len(data == nullptr ? 0 : len) {}

CBuffer::CBuffer(size_t len) : m_data(len == 0 ? nullptr : new unsigned char[len]), m_len(len) {}

CBuffer::CBuffer(const CBuffer& other)
    : CZYMObject(other), m_data(copyOf(other.m_data, other.m_len)), m_len(m_data == nullptr ? 0 : other.m_len) {}

CBuffer& CBuffer::operator=(const CBuffer& other) {
  // Equal pointers mean self-assignment or two buffers without a block; neither needs a copy.
  if (other.m_data != m_data) copyData(other.m_data, other.m_len);
  return *this;
}

CBuffer::~CBuffer() { delete[] m_data; }

void CBuffer::copyData(const void* src, size_t len) {
  if (src != nullptr && src == m_data) return;
  // Copy before freeing: src may lie inside the bytes about to be freed.
  unsigned char* copy = copyOf(src, len);
  delete[] m_data;
  m_data = copy;
  m_len = copy == nullptr ? 0 : len;
}

void CBuffer::setData(unsigned char* data, size_t len) {
  // Passing the block already held only changes the recorded length; freeing it first would leave
  // m_data dangling.
  if (data != m_data) delete[] m_data;
  m_data = data;
  m_len = data == nullptr ? 0 : len;
}

unsigned char CBuffer::operator[](unsigned int i) const {
  if (i >= m_len) throw Exception("buffer index out of range");
  return m_data[i];
}

void CBuffer::Put(size_t pos, const unsigned char* src, size_t len) {
  if (src == nullptr || len == 0) return;
  if (src == m_data) throw Exception("buffer cannot be appended to itself");
  // Subtracting after the check on pos avoids the wraparound that pos + len could suffer: with
  // m_len 4, pos 3 and len 2, 2 > 1 throws.
  if (pos > m_len || len > m_len - pos) throw Exception("invalid buffer space");
  std::memmove(m_data + pos, src, len);
}

void CBuffer::Append(const unsigned char* src, size_t len) {
  if (src == nullptr || len == 0) return;
  // Allocating before anything is freed leaves the buffer unchanged if new throws.
  unsigned char* grown = new unsigned char[m_len + len];
  if (m_len != 0) std::memcpy(grown, m_data, m_len);
  // The old bytes are still there, so src may point into them.
  std::memcpy(grown + m_len, src, len);
  delete[] m_data;
  m_data = grown;
  m_len += len;
}

void CBuffer::Append(const CBuffer& other, size_t len, size_t pos) {
  if (len == 0) return;
  if (&other == this || (other.m_data != nullptr && other.m_data == m_data))
    throw Exception("buffer cannot be appended to itself");
  if (pos > other.m_len || len > other.m_len - pos) throw Exception("invalid buffer length specified");
  Append(other.m_data + pos, len);
}

void CBuffer::Append(const CBuffer& other) { Append(other, other.m_len, 0); }

void CBuffer::Empty() {
  delete[] m_data;
  m_data = nullptr;
  m_len = 0;
}

void CBuffer::Erase() {
  if (m_len != 0) std::memset(m_data, 0, m_len);
}

bool CBuffer::Equals(const CBuffer& other) const {
  // The zero test keeps null blocks away from memcmp.
  return m_len == other.m_len && (m_len == 0 || std::memcmp(m_data, other.m_data, m_len) == 0);
}

}  // namespace zymutil

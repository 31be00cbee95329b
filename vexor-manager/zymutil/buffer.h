#pragma once

#include <wx/dynarray.h>

#include <cstddef>

#include "zymutil/zymobject.h"

namespace zymutil {

// An owning byte buffer. Failures throw zymutil::Exception (code -1).
class CBuffer : public CZYMObject {
 public:
  CBuffer();
  // Takes ownership of data, which must come from new[].
  CBuffer(unsigned char* data, size_t len);
  // len bytes, contents unset.
  explicit CBuffer(size_t len);
  CBuffer(const CBuffer& other);
  CBuffer& operator=(const CBuffer& other);
  ~CBuffer() override;

  // Replaces the bytes with a copy of len bytes at src (none for a null src).
  // src may lie inside this buffer's own bytes; src at their start changes
  // nothing.
  void copyData(const void* src, size_t len);
  // Frees the bytes and takes ownership of data (from new[]).
  void setData(unsigned char* data, size_t len);
  unsigned char* getData() const { return m_data; }
  size_t getDataLen() const { return m_len; }

  unsigned char operator[](unsigned int i) const;

  // Copies len bytes from src into the buffer at pos; the buffer does not grow.
  void Put(size_t pos, const unsigned char* src, size_t len);
  // Grows the buffer by len bytes from src.
  void Append(const unsigned char* src, size_t len);
  // Grows the buffer by len bytes of other, starting at pos.
  void Append(const CBuffer& other, size_t len, size_t pos);
  void Append(const CBuffer& other);

  void Empty();
  // Overwrites every byte with zero; the length stays.
  void Erase();
  bool Equals(const CBuffer& other) const;

  static CBuffer ms_emptyBuf;

 private:
  unsigned char* m_data = nullptr;
  size_t m_len = 0;
};

WX_DECLARE_OBJARRAY(CBuffer, TBufferList);

}  // namespace zymutil

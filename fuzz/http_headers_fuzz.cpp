// Response header lines as a server may send them, into the HTTP helper's
// header table, then looked up as the update client does.
#include <cstdint>
#include <string>

#include "zymutil/curl_helper.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zymutil::CCURLHelper helper;
  const char* text = reinterpret_cast<const char*>(data);
  size_t start = 0;
  // libcurl hands the callback one line at a time, its line end included.
  for (size_t i = 0; i <= size; ++i) {
    if (i == size || text[i] == '\n') {
      const size_t length = i - start + (i < size ? 1 : 0);
      if (helper.HeaderData(const_cast<char*>(text + start), 1, length) != length) __builtin_trap();
      start = i + 1;
    }
  }
  (void)helper.GetHeader("Content-Type");
  (void)helper.GetHeader("Set-Cookie");
  return 0;
}

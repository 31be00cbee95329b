// base32_decode on the text of a 2FA secret as a user types it. The first
// byte sets the output size; the output is exactly that large, so a byte
// written past it is caught.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "cryptoutils/base32.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  unsigned long outputSize = data[0];
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);  // decoding stops at a zero byte
  std::unique_ptr<unsigned char[]> output(new unsigned char[outputSize]);
  int written = base32_decode(text.c_str(), output.get(), outputSize);
  if (written < -1 || written > static_cast<int>(outputSize)) __builtin_trap();
  return 0;
}

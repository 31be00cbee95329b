#include "base32.h"

#include <cstdint>

namespace {

// The 5-bit value of a base32 character, -1 for a character to skip, -2
// for one outside the alphabet.
int iSymbolValue(char c) {
  if (c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '-') return -1;
  // Digits people type for the letters they resemble.
  if (c == '0') c = 'O';
  if (c == '1') c = 'L';
  if (c == '8') c = 'B';
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= '2' && c <= '7') return c - '2' + 26;
  return -2;
}

}  // namespace

int base32_decode(const char* text, unsigned char* output, unsigned long size) {
  if (size == 0) return 0;
  unsigned long written = 0;
  uint32_t buffer = 0;
  int bits = 0;
  for (const char* p = text; written < size && *p != '\0' && *p != '='; ++p) {
    int value = iSymbolValue(*p);
    if (value == -1) continue;
    if (value == -2) return -1;
    buffer = (buffer << 5) | static_cast<uint32_t>(value);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      output[written++] = static_cast<unsigned char>(buffer >> bits);
      buffer &= (1u << bits) - 1;
    }
  }
  if (written < size) output[written] = 0;
  return static_cast<int>(written);
}

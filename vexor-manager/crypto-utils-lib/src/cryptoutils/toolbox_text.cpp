/*
 * Formats log texts and makes object IDs readable.
 */
#include "toolbox_text.h"

#include <cstdarg>
#include <cstdio>

std::string formatText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list measure;
  // vsnprintf uses up its argument list, so the measuring pass needs a copy.
  va_copy(measure, args);
  int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  std::string text;
  if (length > 0) {
    // One more byte for the terminating NUL, dropped again below. Empty output or a format error
    // leaves text empty.
    text.resize(static_cast<size_t>(length) + 1);
    std::vsnprintf(&text[0], text.size(), format, args);
    text.resize(static_cast<size_t>(length));
  }
  va_end(args);
  return text;
}

std::string idText(const unsigned char* id, size_t length) {
  bool printable = true;
  for (size_t i = 0; i < length; ++i) printable = printable && id[i] >= 0x20 && id[i] <= 0x7E;
  // An empty ID also ends here. One unprintable byte turns the whole ID to hex: 41 0A gives
  // "410a".
  if (printable) return std::string(reinterpret_cast<const char*>(id), length);
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < length; ++i) {
    text += kDigits[id[i] >> 4];
    text += kDigits[id[i] & 0x0F];
  }
  return text;
}

/*
 * Formats on the stack, so the target receives finished text only.
 */
#include "logformat.h"

#include <cstdio>

void vLogFormatted(calder::ILogTarget& target, int level, const char* format, va_list args) {
  char buffer[2048];
  const int length = vsnprintf(buffer, sizeof buffer, format, args);
  // vsnprintf returns the full length needed: 2047 still fits beside the terminator, 2048 does
  // not.
  if (length < 1 || static_cast<size_t>(length) >= sizeof buffer) {
    target.log(calder::LOG_ERROR, std::string("log printbuf too small."));
    return;
  }
  target.log(level, std::string(buffer, static_cast<size_t>(length)));
}

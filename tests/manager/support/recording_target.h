#pragma once

// A calder::ILogTarget that keeps what it is given, as the manager's log
// targets receive the services' lines.
#include <cstdarg>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "log_target.h"

namespace testing_support {

class RecordingTarget final : public calder::ILogTarget {
 public:
  void log(int level, const std::string& message) override { lines.emplace_back(level, message); }
  void log(int level, const char* format, ...) override __attribute__((format(printf, 3, 4))) {
    char text[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    lines.emplace_back(level, text);
  }

  std::vector<std::pair<int, std::string>> lines;
};

}  // namespace testing_support

#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "log_target.h"

namespace testing_support {

// A log target that keeps every line, as a host application's would.
class RecordingLog : public calder::ILogTarget {
 public:
  void log(int level, const std::string& message) override {
    m_levels.push_back(level);
    m_lines.push_back(message);
  }
  void log(int level, const char* format, ...) override __attribute__((format(printf, 3, 4))) {
    char text[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    log(level, std::string(text));
  }

  const std::vector<std::string>& lines() const { return m_lines; }
  const std::vector<int>& levels() const { return m_levels; }  // of the lines, in the same order
  bool contains(const std::string& text) const {
    for (const std::string& line : m_lines)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

 private:
  std::vector<std::string> m_lines;
  std::vector<int> m_levels;
};

}  // namespace testing_support

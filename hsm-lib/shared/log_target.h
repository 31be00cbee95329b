#pragma once

#include <string>

namespace calder {

// Log levels shared by the module and the manager.
enum LogLevel { LOG_TRACE = 10, LOG_DEBUG = 20, LOG_INFO = 30, LOG_WARN = 40, LOG_ERROR = 50 };

// A sink for log records. The order of the two operations is part of the
// interface: both deliverables implement it.
class ILogTarget {
 public:
  virtual void log(int level, const std::string& message) = 0;
  virtual void log(int level, const char* format, ...) __attribute__((format(printf, 3, 4))) = 0;

 protected:
  ~ILogTarget() = default;
};

}  // namespace calder

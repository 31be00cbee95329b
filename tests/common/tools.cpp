/*
 * Runs outside programs through the shell with the preload in their environment, and collects what
 * they print.
 */
#include "tools.h"

#include <cstdio>

namespace testing_support {

ToolRun runTool(const std::string& command) {
  std::string line = std::string("LD_PRELOAD='") + TOOL_PRELOAD + "' ";
  // Leaks of the tools themselves are not ours to report.
  if (TOOL_SANITIZED) line += "ASAN_OPTIONS=detect_leaks=0 ";
  line += command + " 2>&1";
  FILE* pipe = popen(line.c_str(), "r");
  if (pipe == nullptr) return {-1, ""};
  std::string output;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  // The pipe has been read to its end before pclose waits, so a tool with much output cannot block
  // on a full pipe.
  return {pclose(pipe), output};
}

const std::string& modulePath() {
  static const std::string path = VEXOR_MODULE_PATH;
  return path;
}

}  // namespace testing_support

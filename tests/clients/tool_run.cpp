#include "tool_run.h"

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <fstream>

namespace device_testing {

ToolResult runTool(const std::string& command) {
  const std::string line = "LD_PRELOAD=" HIDSIM_PATH " " + command + " 2>&1";
  ToolResult result{-1, {}};
  FILE* pipe = popen(line.c_str(), "r");
  if (pipe == nullptr) return result;
  std::array<char, 4096> chunk;
  size_t n;
  while ((n = fread(chunk.data(), 1, chunk.size(), pipe)) > 0) result.output.append(chunk.data(), n);
  const int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string pkcs11Tool(const std::string& pin, const std::string& arguments) {
  return "pkcs11-tool --module " VEXOR_MODULE_PATH " --login --pin " + pin + " " + arguments;
}

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

}  // namespace device_testing

// Running a command-line client against the module on the simulator: the
// child gets the hidapi stand-in preloaded and the simulator's socket from
// this process's environment.
#pragma once

#include <string>

namespace device_testing {

struct ToolResult {
  int status;          // the exit status; -1 when it did not exit normally
  std::string output;  // standard output and standard error together
};

ToolResult runTool(const std::string& command);

// pkcs11-tool with the module and the user PIN, followed by arguments.
std::string pkcs11Tool(const std::string& pin, const std::string& arguments);

void writeFile(const std::string& path, const std::string& content);

}  // namespace device_testing

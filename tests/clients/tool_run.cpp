#include "tool_run.h"

#include <fstream>

#include "tools.h"

namespace device_testing {

std::string pkcs11Tool(const std::string& pin, const std::string& arguments) {
  return "pkcs11-tool --module " + testing_support::modulePath() + " --login --pin " + pin + " " + arguments;
}

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

}  // namespace device_testing

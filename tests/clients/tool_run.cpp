/*
 * Builds client command lines as plain strings, which run only once passed to runTool, and writes
 * their input files.
 */
#include "tool_run.h"

#include <fstream>

#include "tools.h"

namespace device_testing {

std::string pkcs11Tool(const std::string& pin, const std::string& arguments) {
  return "pkcs11-tool --module " + testing_support::modulePath() + " --login --pin " + pin + " " + arguments;
}

std::string exportPublicKey(const std::string& pin, const std::string& label, const std::string& file) {
  // The URI is quoted because a shell would end the command at its semicolon.
  return "p11tool --provider " + testing_support::modulePath() + " --login --set-pin " + pin +
         " --export-pubkey \"pkcs11:object=" + label +
         ";type=public\" --outfile " + file;
}

void writeFile(const std::string& path, const std::string& content) {
  // The temporary stream closes here, so the next command finds complete content.
  std::ofstream(path, std::ios::binary) << content;
}

}  // namespace device_testing

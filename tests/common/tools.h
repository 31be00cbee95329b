#pragma once

#include <string>

namespace testing_support {

struct ToolRun {
  int status;          // as pclose reports it; 0 for success
  std::string output;  // standard output and standard error
};

// Runs a shell command line of a program we did not build (pkcs11-tool,
// p11tool, openssl) so that it can load the module on simulated devices:
// the hidapi stand-in (and the sanitizer runtime) preloaded, in the working
// directory, whose vexorconfig.json the module reads.
ToolRun runTool(const std::string& command);

// The built libvexor.so.
const std::string& modulePath();

}  // namespace testing_support

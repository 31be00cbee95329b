// Command lines of the clients run against the module on the simulator
// (through testing_support::runTool).
#pragma once

#include <string>

namespace device_testing {

// pkcs11-tool with the module and the user PIN, followed by arguments.
std::string pkcs11Tool(const std::string& pin, const std::string& arguments);

// p11tool writing the public key of the key pair with that label as PEM.
// (pkcs11-tool's own export of EC public keys uses freed memory.)
std::string exportPublicKey(const std::string& pin, const std::string& label, const std::string& file);

void writeFile(const std::string& path, const std::string& content);

}  // namespace device_testing

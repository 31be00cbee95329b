// Command line and configuration file of the simulator.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "device_state.h"

namespace devsim {

struct Options {
  std::string stateDir;
  std::string hidSocket;      // default: <stateDir>/hid.sock
  std::string controlSocket;  // default: <stateDir>/control.sock
  std::string softhsmLibrary = "/usr/lib/softhsm/libsofthsm2.so";
  Pins pins;
  std::vector<nlohmann::json> devices;  // device descriptions
  bool exitOnStdinEof = false;  // ends with the process that holds the other end of stdin
  bool tls = false;
  std::string tlsConfigDir;       // receives vexorconfig.json (and the certificates made here)
  std::string tlsCertificate;     // server certificate (PEM); none: a CA and one for "localhost" are made
  std::string tlsKey;
  std::string tlsCa;              // the CA file the module is pointed at
  int tlsPort = 0;                // 0: any free port
};

// Throws std::runtime_error with a message for the user.
Options parseOptions(int argc, char** argv);
const char* usage();

}  // namespace devsim

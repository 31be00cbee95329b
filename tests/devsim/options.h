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
  std::vector<nlohmann::json> devices;  // device specs
  bool tls = false;
  std::string tlsConfigDir;
};

// Throws std::runtime_error with a message for the user.
Options parseOptions(int argc, char** argv);
const char* usage();

}  // namespace devsim

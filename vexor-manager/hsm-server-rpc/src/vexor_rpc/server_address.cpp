/*
 * Reads the update server's address and CA file from the environment, treating an unset variable
 * and an empty one alike.
 */
#include "vexor_rpc/server_address.h"

#include <cstdlib>

namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

std::string updateServerAddress() {
  const std::string configured = environment("VEXOR_UPDATE_SERVER");
  return configured.empty() ? VEXOR_UPDATE_SERVER_DEFAULT : configured;
}

std::string updateServerCaFile() { return environment("VEXOR_UPDATE_CA_FILE"); }

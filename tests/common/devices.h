#pragma once

// Simulated devices for tests that talk to the module.
#include <string>

#include "devsim_client.h"

namespace testing_support {

inline devsim::DeviceSpec device(const std::string& serial, const std::string& product = "Vexor") {
  devsim::DeviceSpec spec;
  spec.serial = serial;
  spec.product = product;
  return spec;
}

inline devsim::SimulatorOptions devices(std::initializer_list<devsim::DeviceSpec> specs) {
  devsim::SimulatorOptions options;
  options.devices = specs;
  return options;
}

// The requests of one function code that a device received.
inline std::vector<devsim::Message> requestsOf(devsim::Simulator& sim, const std::string& serial, uint32_t function) {
  std::vector<devsim::Message> out;
  for (const devsim::Message& request : sim.requests(serial))
    if (request.function() == function) out.push_back(request);
  return out;
}

}  // namespace testing_support

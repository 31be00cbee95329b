#pragma once

// What the simulated devices were sent, in a form tests can compare, and the
// replies tests script for them.
#include <cstdint>
#include <string>
#include <vector>

#include "devsim_client.h"

namespace vendor_test {

devsim::DeviceSpec device(const std::string& serial);

// The requests of one function code that the device received, oldest first.
std::vector<devsim::Message> requestsWith(devsim::Simulator& sim, const std::string& serial, uint32_t function);

// A request's fields in wire order: numbers as "tag=value", the policy
// sub-message (13) as "13={...}", byte strings as "tag=<n bytes>".
std::string describe(const devsim::Message& request);

// A device reply: rv first, then the fields the test adds.
devsim::ProtoWriter reply(uint32_t rv);

std::vector<uint8_t> pattern(size_t length, uint8_t seed);

}  // namespace vendor_test

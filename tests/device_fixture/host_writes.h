// What the module wrote to a simulated device, as the simulator logs it
// (devsim::Simulator::rawReports): the framing it is in, and the U2FHID
// channel it used.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace device_testing {

using HostWrite = std::vector<uint8_t>;

// testing_support::framingName of the one framing the writes are in, or
// "mixed or none".
std::string framingOfWrites(const std::vector<HostWrite>& writes);

// The channel of the latest U2FHID frame outside channel set-up; 0 when there
// is none.
uint32_t latestU2fChannel(const std::vector<HostWrite>& writes);

}  // namespace device_testing

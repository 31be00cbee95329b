// Packets as a device sends them, written from the packet layouts, for
// answers that a test scripts through the simulator; and requests as the
// host's protocol encodes them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "proto_message.h"

namespace testing_support {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kU2fVendorCommand = 0xC0;
constexpr uint8_t kU2fErrorCommand = 0xBF;

// One U2FHID frame of 64 bytes, filler 0xEE after the data.
Bytes u2fInitFrame(uint32_t channel, uint8_t command, uint16_t length, const Bytes& data);
Bytes u2fContinuationFrame(uint32_t channel, uint8_t sequence, const Bytes& data);
// A whole vendor message on a channel.
std::vector<Bytes> u2fMessage(uint32_t channel, const Bytes& message);

// A reply in the HID report framing: input reports of id 2, 64 bytes each.
std::vector<Bytes> hidReportReply(const Bytes& message);

// The channel a host frame (report id 0 first) was written on.
uint32_t channelOfHostFrame(const Bytes& report);

// A request with just its function code, as the module encodes it.
Bytes functionRequest(uint32_t function);

Bytes bytesOf(const std::string& text);
Bytes pattern(size_t length, uint8_t seed = 1);

}  // namespace testing_support

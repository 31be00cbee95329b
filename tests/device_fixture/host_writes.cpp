#include "host_writes.h"

#include "framed_simulator.h"

namespace device_testing {

namespace {

constexpr uint32_t kBroadcastChannel = 0xFFFFFFFF;

// Report id 0, then the channel big-endian; set-up (the probe of every USB
// device) goes out on the broadcast channel.
bool isU2fFrame(const HostWrite& write) { return write.size() == 65 && write[0] == 0x00; }

uint32_t channelOf(const HostWrite& frame) {
  return uint32_t(frame[1]) << 24 | uint32_t(frame[2]) << 16 | uint32_t(frame[3]) << 8 | frame[4];
}

// The length of the message (little-endian), 0x00, the message.
bool isDaemonRecord(const HostWrite& write) {
  return write.size() >= 5 && write[4] == 0x00 &&
         write.size() - 5 ==
             (uint32_t(write[0]) | uint32_t(write[1]) << 8 | uint32_t(write[2]) << 16 | uint32_t(write[3]) << 24);
}

}  // namespace

std::string framingOfWrites(const std::vector<HostWrite>& writes) {
  bool hid = false, u2f = false, tls = false;
  for (const HostWrite& write : writes) {
    if (isDaemonRecord(write)) {
      tls = true;
    } else if (!write.empty() && write[0] == 0x01) {  // HID output report
      hid = true;
    } else if (isU2fFrame(write) && channelOf(write) != kBroadcastChannel) {
      u2f = true;
    }
  }
  if (hid + u2f + tls != 1) return "mixed or none";
  using testing_support::Framing;
  return testing_support::framingName(hid ? Framing::HidReport : u2f ? Framing::U2fHid : Framing::Tls);
}

uint32_t latestU2fChannel(const std::vector<HostWrite>& writes) {
  uint32_t channel = 0;
  for (const HostWrite& write : writes)
    if (isU2fFrame(write) && channelOf(write) != kBroadcastChannel) channel = channelOf(write);
  return channel;
}

}  // namespace device_testing

#include "logged_in.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "test_framing.h"

namespace device_testing {

namespace {

devsim::DeviceSpec theDevice() {
  devsim::DeviceSpec device;
  device.serial = kSerial;
  return device;
}

constexpr uint32_t kBroadcastChannel = 0xFFFFFFFF;

using Write = std::vector<uint8_t>;

uint32_t u2fChannelOf(const Write& frame) {
  return uint32_t(frame[1]) << 24 | uint32_t(frame[2]) << 16 | uint32_t(frame[3]) << 8 | frame[4];
}

// A daemon record: the length of the message (little-endian), 0x00, the message.
bool isDaemonRecord(const Write& write) {
  return write.size() >= 5 && write[4] == 0x00 &&
         write.size() - 5 == (uint32_t(write[0]) | uint32_t(write[1]) << 8 | uint32_t(write[2]) << 16 |
                              uint32_t(write[3]) << 24);
}

bool isU2fFrame(const Write& write) { return write.size() == 65 && write[0] == 0x00; }

// The framing of what the module wrote: daemon records start with their
// length, HID output reports with report id 1, U2FHID frames with report id 0
// and a channel (the probe of every USB device uses the broadcast one).
std::string framingOfWrites(const std::vector<Write>& writes) {
  bool hid = false, u2f = false, tls = false;
  for (const Write& write : writes) {
    if (isDaemonRecord(write)) tls = true;
    else if (!write.empty() && write[0] == 0x01) hid = true;
    else if (isU2fFrame(write) && u2fChannelOf(write) != kBroadcastChannel) u2f = true;
  }
  if (hid + u2f + tls != 1) return "mixed or none";
  return testing_support::framingName(hid ? testing_support::Framing::HidReport
                                          : u2f ? testing_support::Framing::U2fHid : testing_support::Framing::Tls);
}

}  // namespace

LoggedIn::LoggedIn(const std::string& config)
    : rig(testing_support::testFraming(), theDevice(), nlohmann::json::parse(config)),
      sim(rig.sim()),
      session(0) {
  EXPECT_EQ(session.login(CKU_USER, sim.userPin()), CKR_OK);
  // The device was reached in the framing the registration is named after.
  EXPECT_EQ(framingOfWrites(sim.rawReports(kSerial)), testing_support::framingName(framing()));
  clearRequests();
}

std::vector<devsim::Message> LoggedIn::requests(uint32_t function) {
  std::vector<devsim::Message> out;
  for (devsim::Message& m : sim.requests(kSerial))
    if (function == 0 || m.function() == function) out.push_back(std::move(m));
  return out;
}

void LoggedIn::clearRequests() {
  // The channel is read from the log of written frames, which is cleared too.
  if (framing() == testing_support::Framing::U2fHid) noteU2fChannel();
  sim.clearLogs(kSerial);
}

uint32_t LoggedIn::u2fChannel() {
  noteU2fChannel();
  return m_u2fChannel;
}

void LoggedIn::noteU2fChannel() {
  for (const Write& frame : sim.rawReports(kSerial))
    if (isU2fFrame(frame) && u2fChannelOf(frame) != kBroadcastChannel) m_u2fChannel = u2fChannelOf(frame);
}

}  // namespace device_testing

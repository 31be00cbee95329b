#include "logged_in.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "host_writes.h"
#include "test_framing.h"

namespace device_testing {

namespace {

devsim::DeviceSpec theDevice() {
  devsim::DeviceSpec device;
  device.serial = kSerial;
  return device;
}

}  // namespace

LoggedIn::LoggedIn(const std::string& config)
    : rig(testing_support::testFraming(), theDevice(), nlohmann::json::parse(config)), sim(rig.sim()), session(0) {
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
  // The channel is read from the log of writes, which is cleared too.
  if (framing() == testing_support::Framing::U2fHid) noteU2fChannel();
  sim.clearLogs(kSerial);
}

uint32_t LoggedIn::u2fChannel() {
  noteU2fChannel();
  return m_u2fChannel;
}

void LoggedIn::noteU2fChannel() {
  if (const uint32_t channel = latestU2fChannel(sim.rawReports(kSerial))) m_u2fChannel = channel;
}

}  // namespace device_testing

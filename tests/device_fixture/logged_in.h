// A simulated device with the module initialised on it and a read-write
// session logged in as the user: the starting point of most device tests.
// The device is reached in the framing of the test registration
// (testing_support::testFraming()).
#pragma once

#include <p11-kit/pkcs11.h>

#include <cstdint>
#include <string>
#include <vector>

#include "devsim_client.h"
#include "framed_simulator.h"
#include "p11.h"

namespace device_testing {

constexpr const char* kSerial = "1F0000000009";
constexpr const char* kQuietConfig = R"({"logging": {"enabled": false}})";

devsim::SimulatorOptions oneDevice(const std::string& serial = kSerial);

class LoggedIn {
 public:
  // config: the module configuration without its "transport", which the
  // framing supplies.
  explicit LoggedIn(const std::string& config = kQuietConfig);

  CK_SESSION_HANDLE h() const { return session.handle(); }
  testing_support::Framing framing() const { return rig.framing(); }

  // Requests the device received since the last clear, of one function code
  // (every request for 0).
  std::vector<devsim::Message> requests(uint32_t function = 0);
  void clearRequests();

  // The U2FHID channel the module's connection uses: that of its latest
  // frame, also when the logs were cleared since.
  uint32_t u2fChannel();

  testing_support::FramedSimulator rig;
  devsim::Simulator& sim;  // the device's name is kSerial
  testing_support::Initialized init;
  testing_support::Session session;

 private:
  void noteU2fChannel();
  uint32_t m_u2fChannel = 0;
};

}  // namespace device_testing

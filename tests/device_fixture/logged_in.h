// A simulated device with the module initialised on it and a read-write
// session logged in as the user: the starting point of most device tests.
#pragma once

#include <p11-kit/pkcs11.h>

#include <cstdint>
#include <string>
#include <vector>

#include "devsim_client.h"
#include "p11.h"
#include "work_dir.h"

namespace device_testing {

constexpr const char* kSerial = "1F0000000009";
constexpr const char* kQuietConfig = R"({"logging": {"enabled": false}})";

devsim::SimulatorOptions oneDevice(const std::string& serial = kSerial);

class LoggedIn {
 public:
  explicit LoggedIn(const std::string& config = kQuietConfig);

  CK_SESSION_HANDLE h() const { return session.handle(); }

  // Requests the device received since the last clear, of one function code
  // (every request for 0).
  std::vector<devsim::Message> requests(uint32_t function = 0);
  void clearRequests() { sim.clearLogs(kSerial); }

  devsim::Simulator sim;
  testing_support::ScopedWorkDir dir;
  testing_support::Initialized init;
  testing_support::Session session;
};

}  // namespace device_testing

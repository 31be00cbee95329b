#include "logged_in.h"

#include <gtest/gtest.h>

namespace device_testing {

LoggedIn::LoggedIn(const std::string& config) : sim(oneDevice()), dir(config), session(0) {
  EXPECT_EQ(session.login(CKU_USER, sim.userPin()), CKR_OK);
  clearRequests();
}

std::vector<devsim::Message> LoggedIn::requests(uint32_t function) {
  std::vector<devsim::Message> out;
  for (devsim::Message& m : sim.requests(kSerial))
    if (function == 0 || m.function() == function) out.push_back(std::move(m));
  return out;
}

}  // namespace device_testing

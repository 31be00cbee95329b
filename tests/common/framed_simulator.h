// One simulated device reached in a chosen framing, and the module
// configuration that reaches it, for device tests that run in every framing:
//
//   class Tokens : public ::testing::TestWithParam<testing_support::Framing> {};
//   TEST_P(Tokens, Label) {
//     testing_support::FramedSimulator device(GetParam());  // before the first module call
//     testing_support::Initialized init;
//     ... C_GetTokenInfo(0, ...); device.sim().requests(device.name()) ...
//   }
//   INSTANTIATE_TEST_SUITE_P(Framings, Tokens, testing_support::allFramings(),
//                            testing_support::framingName);
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "devsim_client.h"
#include "work_dir.h"

namespace testing_support {

enum class Framing {
  HidReport,  // USB, HID report framing
  U2fHid,     // USB, U2FHID vendor frames
  Tls,        // the networked daemon over TLS
};

std::vector<Framing> allFramings();
const char* framingName(Framing framing);
std::string framingName(const ::testing::TestParamInfo<Framing>& info);
void PrintTo(Framing framing, std::ostream* out);

devsim::DeviceSpec defaultDevice();

class FramedSimulator {
 public:
  // Starts a simulator with the device (its framing field is set from
  // `framing`), makes a fresh working directory and writes there a
  // vexorconfig.json: `config` plus the "transport" object that reaches the
  // device (the daemon's address, port and CA file for Tls).
  explicit FramedSimulator(Framing framing, devsim::DeviceSpec device = defaultDevice(),
                           nlohmann::json config = {{"logging", {{"enabled", false}}}});

  Framing framing() const { return m_framing; }
  devsim::Simulator& sim() { return *m_sim; }
  const devsim::Simulator& sim() const { return *m_sim; }
  const std::string& name() const { return m_name; }  // the device's control name
  const ScopedWorkDir& dir() const { return *m_dir; }

 private:
  Framing m_framing;
  std::string m_name;
  std::unique_ptr<devsim::Simulator> m_sim;
  std::unique_ptr<ScopedWorkDir> m_dir;
};

}  // namespace testing_support

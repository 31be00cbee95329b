// The calls of a buffer one byte short, an oversized signature and outputs
// that outgrow one answer (reference_scenarios.h), side by side on the
// device (through the module) and on SoftHSM2 loaded directly, the reference
// token, in a program of its own (softhsm_reference): the same calls give
// the same return values, lengths and bytes on both.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "logged_in.h"
#include "reference_scenarios.h"
#include "tools.h"

namespace {

using namespace device_testing;
using testing_support::runTool;
using testing_support::ToolRun;

// A SoftHSM2 token of its own in a fresh directory, as softhsm_reference
// finds it.
class ReferenceToken {
 public:
  ReferenceToken() {
    char pattern[] = "/tmp/softhsm-reference-XXXXXX";
    m_dir = mkdtemp(pattern);
    std::filesystem::create_directory(m_dir + "/tokens");
    std::ofstream(m_dir + "/softhsm2.conf")
        << "directories.tokendir = " << m_dir << "/tokens\nobjectstore.backend = file\n";
    const ToolRun made =
        runTool(environment() + "softhsm2-util --init-token --free --label reference --pin 123456 --so-pin 12345678");
    EXPECT_EQ(made.status, 0) << made.output;
  }
  ~ReferenceToken() { std::filesystem::remove_all(m_dir); }
  std::string environment() const { return "SOFTHSM2_CONF=" + m_dir + "/softhsm2.conf "; }

 private:
  std::string m_dir;
};

reference::Transcript linesOf(const std::string& output) {
  reference::Transcript lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class AsSoftHsm2 : public ::testing::TestWithParam<reference::Scenario> {};

TEST_P(AsSoftHsm2, TheDeviceAnswersAlike) {
  LoggedIn device;
  CK_FUNCTION_LIST* module = nullptr;
  ASSERT_EQ(C_GetFunctionList(&module), CKR_OK);
  reference::Transcript onDevice;
  GetParam().calls(reference::Token{module, device.h()}, onDevice);

  ReferenceToken token;
  const ToolRun onReference = runTool(token.environment() + SOFTHSM_REFERENCE + " " + GetParam().name);
  ASSERT_EQ(onReference.status, 0) << onReference.output;
  EXPECT_EQ(onDevice, linesOf(onReference.output));
}

INSTANTIATE_TEST_SUITE_P(Crypto, AsSoftHsm2, ::testing::ValuesIn(reference::scenarios()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

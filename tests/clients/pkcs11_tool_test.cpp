// OpenSC's pkcs11-tool against libvexor.so on the simulator, in the framing of
// the registration: its self test, and key pairs made and used by it, the
// signatures checked with OpenSSL.
#include <gtest/gtest.h>

#include "framed_simulator.h"
#include "test_framing.h"
#include "tool_run.h"
#include "tools.h"

namespace {

using namespace device_testing;
using testing_support::runTool;
using testing_support::ToolRun;

struct ToolRig {
  testing_support::FramedSimulator device{testing_support::testFraming()};
  const testing_support::ScopedWorkDir& dir = device.dir();
  std::string pin() const { return device.sim().userPin(); }
};

// On a token without keys: random numbers and digests. (With an RSA key the
// tool also tries OAEP with SHA-256 and a label, which SoftHSM2, the
// simulated device's token, refuses; signing with the tool is tested below.)
TEST(Pkcs11Tool, SelfTestPasses) {
  ToolRig rig;
  ToolRun result = runTool(pkcs11Tool(rig.pin(), "--test"));
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_NE(result.output.find("C_GenerateRandom():\n  seems to be OK"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("all 4 digest functions seem to work"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("No errors"), std::string::npos) << result.output;
  EXPECT_EQ(result.output.find("ERR"), std::string::npos) << result.output;
}

struct KeyCase {
  const char* name;
  const char* keyType;
  const char* mechanism;
  const char* signatureFormat;  // extra pkcs11-tool argument for the output form
  bool signsDigest;             // the mechanism signs a digest made beforehand
};

class Pkcs11ToolKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(Pkcs11ToolKeys, GenerateSignAndVerifyWithOpenSsl) {
  const KeyCase& c = GetParam();
  ToolRig rig;
  writeFile(rig.dir.file("data"), "signed by the device through pkcs11-tool\n");
  ASSERT_EQ(runTool("openssl dgst -sha256 -binary -out digest data").status, 0);
  const std::string input = c.signsDigest ? "digest" : "data";

  ToolRun made = runTool(pkcs11Tool(rig.pin(), std::string("--keypairgen --key-type ") + c.keyType +
                                                       " --id 42 --label toolkey"));
  ASSERT_EQ(made.status, 0) << made.output;
  ToolRun signature = runTool(pkcs11Tool(rig.pin(), std::string("--sign --id 42 --mechanism ") + c.mechanism +
                                                           " " + c.signatureFormat + " --input-file " + input +
                                                           " --output-file signature"));
  ASSERT_EQ(signature.status, 0) << signature.output;
  ToolRun exported = runTool(exportPublicKey(rig.pin(), "toolkey", "public.pem"));
  ASSERT_EQ(exported.status, 0) << exported.output;

  ToolRun verified =
      runTool(c.signsDigest
                  ? "openssl pkeyutl -verify -pubin -inkey public.pem -in digest -sigfile signature"
                  : "openssl dgst -sha256 -verify public.pem -signature signature data");
  EXPECT_EQ(verified.status, 0) << verified.output;
  EXPECT_NE(verified.output.find("Verified"), std::string::npos) << verified.output;

  // And the device itself accepts its signature.
  ToolRun deviceVerified = runTool(pkcs11Tool(rig.pin(), std::string("--verify --id 42 --mechanism ") +
                                                                c.mechanism + " " + c.signatureFormat +
                                                                " --input-file " + input +
                                                                " --signature-file signature"));
  EXPECT_EQ(deviceVerified.status, 0) << deviceVerified.output;
}

INSTANTIATE_TEST_SUITE_P(
    KeyTypes, Pkcs11ToolKeys,
    ::testing::Values(KeyCase{"Rsa2048", "rsa:2048", "SHA256-RSA-PKCS", "", false},
                      KeyCase{"EcP256", "EC:prime256v1", "ECDSA", "--signature-format openssl", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

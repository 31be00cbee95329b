// OpenSC's pkcs11-tool against libvexor.so on the simulator: its self test,
// and key pairs made and used by it, the signatures checked with OpenSSL.
#include <gtest/gtest.h>

#include "logged_in.h"
#include "tool_run.h"

namespace {

using namespace device_testing;

struct ToolRig {
  devsim::Simulator sim{oneDevice()};
  testing_support::ScopedWorkDir dir;
  std::string pin() const { return sim.userPin(); }
};

TEST(Pkcs11Tool, SelfTestPasses) {
  ToolRig rig;
  ToolResult result = runTool(pkcs11Tool(rig.pin(), "--test"));
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(result.output.find("failed"), std::string::npos) << result.output;
  EXPECT_EQ(result.output.find("ERR"), std::string::npos) << result.output;
}

struct KeyCase {
  const char* name;
  const char* keyType;
  const char* mechanism;
  const char* signatureFormat;  // extra pkcs11-tool argument for the output form
};

class Pkcs11ToolKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(Pkcs11ToolKeys, GenerateSignAndVerifyWithOpenSsl) {
  const KeyCase& c = GetParam();
  ToolRig rig;
  writeFile(rig.dir.file("data"), "signed by the device through pkcs11-tool\n");

  ToolResult made = runTool(pkcs11Tool(rig.pin(), std::string("--keypairgen --key-type ") + c.keyType +
                                                       " --id 42 --label toolkey"));
  ASSERT_EQ(made.status, 0) << made.output;
  ToolResult signature = runTool(pkcs11Tool(rig.pin(), std::string("--sign --id 42 --mechanism ") + c.mechanism +
                                                           " " + c.signatureFormat + " --input-file data" +
                                                           " --output-file signature"));
  ASSERT_EQ(signature.status, 0) << signature.output;
  ToolResult exported =
      runTool(pkcs11Tool(rig.pin(), "--read-object --type pubkey --id 42 --output-file public.der"));
  ASSERT_EQ(exported.status, 0) << exported.output;

  ToolResult verified = runTool(
      "openssl dgst -sha256 -keyform DER -verify public.der -signature signature data");
  EXPECT_EQ(verified.status, 0) << verified.output;
  EXPECT_NE(verified.output.find("Verified OK"), std::string::npos) << verified.output;

  // And the device itself accepts its signature.
  ToolResult deviceVerified = runTool(pkcs11Tool(rig.pin(), std::string("--verify --id 42 --mechanism ") +
                                                                c.mechanism + " " + c.signatureFormat +
                                                                " --input-file data --signature-file signature"));
  EXPECT_EQ(deviceVerified.status, 0) << deviceVerified.output;
}

INSTANTIATE_TEST_SUITE_P(
    KeyTypes, Pkcs11ToolKeys,
    ::testing::Values(KeyCase{"Rsa2048", "rsa:2048", "SHA256-RSA-PKCS", ""},
                      KeyCase{"EcP256", "EC:prime256v1", "ECDSA-SHA256", "--signature-format openssl"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

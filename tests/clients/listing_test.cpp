// Standard PKCS#11 applications listing simulated devices through the module.
#include <gtest/gtest.h>

#include <regex>

#include "devices.h"
#include "tools.h"
#include "work_dir.h"

using namespace testing_support;

namespace {

const std::string kModule = modulePath();

// The devices are handed over in reverse order, so the slot numbers can only come out right if the
// module sorts by serial: 1F0000000009 goes before 3A0000000002 and becomes slot 0. The first
// device names no product and is expected under Vexor.
TEST(Pkcs11Tool, ListsDevicesInSerialOrderWithTheirTokens) {
  devsim::DeviceSpec second = device("3A0000000002", "Pellowen");
  second.label = "Second token";
  devsim::DeviceSpec first = device("1F0000000009");
  first.label = "First token";
  devsim::Simulator sim(devices({second, first}));
  ScopedWorkDir dir;
  ToolRun listing = runTool("pkcs11-tool --module " + kModule + " --list-slots");
  ASSERT_EQ(listing.status, 0) << listing.output;
  // In this regex dialect [^]* also matches line breaks, which lets one pattern span the whole
  // listing. Because the parts must follow each other, it checks the order of the slots and that
  // each label and serial stands under its own slot.
  const std::regex expected(
      "Slot 0 \\(0x0\\): Vexor USB[^]*token label +: First token[^]*serial num +: 1F0000000009[^]*"
      "Slot 1 \\(0x1\\): Pellowen USB[^]*token label +: Second token[^]*serial num +: 3A0000000002");
  EXPECT_TRUE(std::regex_search(listing.output, expected)) << listing.output;
}

TEST(Pkcs11Tool, ListsMechanismsAndLibraryInfo) {
  devsim::Simulator sim(devices({device("000000000001")}));
  ScopedWorkDir dir;
  ToolRun mechanisms = runTool("pkcs11-tool --module " + kModule + " --list-mechanisms");
  ASSERT_EQ(mechanisms.status, 0) << mechanisms.output;
  EXPECT_NE(mechanisms.output.find("ECDSA, keySize={192,521}, hw, sign, verify"), std::string::npos);
  EXPECT_NE(mechanisms.output.find("SHA256-RSA-PKCS-PSS, keySize={1024,4096}, hw, sign, verify"), std::string::npos);
  // The two searches above only sample the list; the line count catches a mechanism that was added
  // or dropped. Changing the module's mechanism table means changing this number too.
  size_t lines = 0;
  for (char c : mechanisms.output) lines += c == '\n';
  EXPECT_EQ(lines, 59u) << mechanisms.output;  // two heading lines and the 57 mechanisms

  ToolRun info = runTool("pkcs11-tool --module " + kModule + " --show-info");
  ASSERT_EQ(info.status, 0) << info.output;
  EXPECT_NE(info.output.find("Manufacturer     Calderix"), std::string::npos) << info.output;
  EXPECT_NE(info.output.find("Library          Calderix PKCS11 Library (ver 2.10)"), std::string::npos) << info.output;
}

TEST(P11Tool, ListsTokens) {
  // Again the lower serial is given last and must be listed first. The product name appears here
  // as the token's model, without the USB suffix that the slot description has.
  devsim::Simulator sim(devices({device("000000000002"), device("000000000001", "Pellowen")}));
  ScopedWorkDir dir;
  ToolRun tokens = runTool("p11tool --provider " + kModule + " --list-tokens");
  ASSERT_EQ(tokens.status, 0) << tokens.output;
  const std::regex expected(
      "model=Pellowen;manufacturer=Calderix;serial=000000000001[^]*"
      "model=Vexor;manufacturer=Calderix;serial=000000000002");
  EXPECT_TRUE(std::regex_search(tokens.output, expected)) << tokens.output;
}

}  // namespace

// pkcs11-tool listing the one device of the registration's framing: a USB
// device is the slot named after its product, the networked daemon the one
// slot "Vexor".
#include <gtest/gtest.h>

#include <regex>

#include "framed_simulator.h"
#include "test_framing.h"
#include "tools.h"

namespace {

using testing_support::Framing;

TEST(Pkcs11Tool, ListsTheDeviceAsTheOnlySlot) {
  testing_support::FramedSimulator device(testing_support::testFraming());
  const testing_support::ToolRun listing =
      testing_support::runTool("pkcs11-tool --module " + testing_support::modulePath() + " -L");
  ASSERT_EQ(listing.status, 0) << listing.output;
  const std::string slot = device.framing() == Framing::Tls ? "Vexor" : "Vexor USB";
  const std::regex oneSlot("Available slots:\nSlot 0 \\(0x0\\): " + slot +
                           "\n[^]*token label +: Token 1F0000000009\n[^]*serial num +: 1F0000000009\n");
  EXPECT_TRUE(std::regex_search(listing.output, oneSlot)) << listing.output;
  EXPECT_EQ(listing.output.find("Slot 1"), std::string::npos) << listing.output;
}

}  // namespace

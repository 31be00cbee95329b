// The request and report logs that tests read through the control client.
#include <gtest/gtest.h>
#include <p11-kit/pkcs11.h>

#include "host_port.h"

namespace devsim {
namespace {

using test::HostPort;

// Sends requests to simulated devices through a HostPort, then reads back over the Simulator what
// was logged for a serial number: decoded requests on one side, raw reports on the other. An
// exchange waits for its reply, so the logs are read only after the device has dealt with the
// request. The same requests also show scripted replies, which stand in for the device's own
// answers to one function code until they run out.
TEST(Logs, KeepDecodedRequestsAndRawReportsPerDeviceUntilCleared) {
  DeviceSpec a, b;
  a.serial = "00000000000A";
  b.serial = "00000000000B";
  Simulator sim({{a, b}});
  HostPort portA(a.serial), portB(b.serial);

  std::vector<uint8_t> login = ProtoWriter().varint(1, 13).varint(2, 7).bytes(4, std::string("secret")).varint(8, 1).data();
  portA.exchange(login);
  portA.exchange(test::tokenInfoRequest());
  portB.exchange(test::request(14));

  auto requests = sim.requests(a.serial);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].function(), 13u);
  EXPECT_EQ(requests[0].u(2), 7u);
  EXPECT_EQ(requests[0].bytes(4), std::vector<uint8_t>({'s', 'e', 'c', 'r', 'e', 't'}));
  EXPECT_EQ(requests[0].u(8), 1u);
  EXPECT_EQ(requests[0].raw, login);
  EXPECT_EQ(requests[1].function(), 34u);

  auto reports = sim.rawReports(a.serial);
  ASSERT_EQ(reports.size(), 2u);
  // The encoded login is 14 bytes long (2 + 2 + 8 + 2), so byte 2 holds 14, the message fills
  // bytes 5 to 18 and zeros pad the report to 63.
  std::vector<uint8_t> expected(63, 0);
  expected[0] = 0x01;
  expected[1] = 0x03;
  expected[2] = static_cast<uint8_t>(login.size());
  std::copy(login.begin(), login.end(), expected.begin() + 5);
  EXPECT_EQ(reports[0], expected) << "exactly as written, report id first";

  ASSERT_EQ(sim.requests(b.serial).size(), 1u);
  EXPECT_EQ(sim.requests(b.serial)[0].function(), 14u);

  sim.clearLogs(a.serial);
  EXPECT_TRUE(sim.requests(a.serial).empty());
  EXPECT_TRUE(sim.rawReports(a.serial).empty());
  EXPECT_EQ(sim.requests(b.serial).size(), 1u) << "each device has its own logs";
}

TEST(Logs, RepliesScriptedForOneFunctionLeaveTheOthersToTheDevice) {
  DeviceSpec a;
  a.serial = "00000000000D";
  Simulator sim({{a}});
  HostPort port(a.serial);
  const std::vector<uint8_t> first = ProtoWriter().varint(1, CKR_BUFFER_TOO_SMALL).varint(4, 3).data();
  const std::vector<uint8_t> second = ProtoWriter().varint(1, CKR_OK).bytes(3, std::string("abc")).data();
  // The two replies are used up in order by requests with code 45. The token information requests
  // in between must not consume one, or the second check on code 45 would see the wrong reply.
  sim.answerNextOf(a.serial, 45, {first, second});

  EXPECT_EQ(port.exchange(test::tokenInfoRequest()).u(1), CKR_OK) << "another code: the device's own answer";
  EXPECT_EQ(port.exchange(test::request(45)).raw, first);
  EXPECT_EQ(port.exchange(test::tokenInfoRequest()).u(1), CKR_OK);
  EXPECT_EQ(port.exchange(test::request(45)).raw, second);
  EXPECT_EQ(port.exchange(test::request(45)).u(1), CKR_ARGUMENTS_BAD) << "then the device's own again (no room given)";
  EXPECT_EQ(sim.requests(a.serial).size(), 5u) << "scripted requests are logged too";
}

TEST(Logs, NothingIsLoggedWhenNothingIsSent) {
  DeviceSpec a;
  a.serial = "00000000000C";
  Simulator sim({{a}});
  HostPort port(a.serial);  // opening sends nothing
  EXPECT_TRUE(sim.requests(a.serial).empty());
  EXPECT_TRUE(sim.rawReports(a.serial).empty());
}

}  // namespace
}  // namespace devsim

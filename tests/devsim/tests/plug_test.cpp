// Unplugging and plugging devices back, as the host sees it.
#include <gtest/gtest.h>
#include <p11-kit/pkcs11.h>

#include <cwchar>
#include <map>
#include <nlohmann/json.hpp>

#include "host_port.h"

namespace devsim {
namespace {

using test::HostPort;

// Takes simulated devices away and brings them back, and checks the effect through hidapi:
// enumeration, open handles, new handles, stored token data and sessions. The parameterised tests
// start one simulator each and run once per framing, while the last test has two devices with one
// serial number. A handle opened before an unplug stays unusable after the replug, so the tests
// open a new HostPort to go on talking to the device.
constexpr const char* kSerial = "00000000B0B0";

// Zero for vendor and product matches every device. The comparison adds 1 for a match and 0
// otherwise, and the list belongs to the caller, who must free it.
size_t countListed(const wchar_t* serial) {
  size_t n = 0;
  hid_device_info* all = hid_enumerate(0, 0);
  for (hid_device_info* d = all; d; d = d->next) n += std::wcscmp(d->serial_number, serial) == 0;
  hid_free_enumeration(all);
  return n;
}

std::vector<uint8_t> openSessionRequest() {
  return ProtoWriter().varint(1, 11).varint(8, CKF_SERIAL_SESSION | CKF_RW_SESSION).data();
}

class Plugging : public ::testing::TestWithParam<const char*> {
 protected:
  static SimulatorOptions options() {
    DeviceSpec d;
    d.serial = kSerial;
    d.framing = GetParam();
    return {{d}};
  }
  Simulator sim{options()};
};

TEST_P(Plugging, UnplugMakesWritesAndReadsFailUntilReplug) {
  HostPort port(kSerial);
  ASSERT_EQ(port.exchange(test::tokenInfoRequest()).u(1), 0u);

  sim.unplug(kSerial);
  std::vector<uint8_t> report;
  EXPECT_EQ(port.readReport(report, test::kAnswerTimeoutMs), -1);
  EXPECT_STRNE(hid_error(port.handle()), L"Success");
  // The packet only has to be well formed enough to write; both writes must fail because of the
  // dead handle, whatever the contents.
  std::vector<uint8_t> packet(63, 0);
  packet[0] = 0x01;
  EXPECT_EQ(hid_write(port.handle(), packet.data(), packet.size()), -1);
  EXPECT_EQ(countListed(L"00000000B0B0"), 0u);
  EXPECT_THROW(HostPort again(kSerial), std::runtime_error);

  sim.replug(kSerial);
  EXPECT_EQ(countListed(L"00000000B0B0"), 1u);
  EXPECT_EQ(hid_write(port.handle(), packet.data(), packet.size()), -1) << "an old handle stays dead";
  HostPort fresh(kSerial);
  EXPECT_EQ(fresh.exchange(test::tokenInfoRequest()).u(1), 0u);
}

TEST_P(Plugging, UnplugWakesABlockedReader) {
  HostPort port(kSerial);
  // Code 34 is the token information request. Holding its answer back for 60 seconds means that
  // the read below can end early only because the device is gone.
  sim.delayFunction(kSerial, 34, 60000);
  port.writeHid(test::tokenInfoRequest());
  sim.unplug(kSerial);
  std::vector<uint8_t> report;
  EXPECT_EQ(port.readReport(report, -1), -1);
}

TEST_P(Plugging, ReplugKeepsStoredStateButEndsSessions) {
  std::vector<uint8_t> session;
  {
    HostPort port(kSerial);
    Message opened = port.exchange(openSessionRequest());
    ASSERT_EQ(opened.u(1), 0u);
    uint64_t handle = opened.u(2);
    std::vector<uint8_t> label(32, ' ');
    std::string text = "Kept";
    std::copy(text.begin(), text.end(), label.begin());
    // Re-initialising needs no open session on the token.
    ASSERT_EQ(port.exchange(ProtoWriter().varint(1, 12).varint(2, handle).data()).u(1), 0u);
    ASSERT_EQ(port.exchange(ProtoWriter().varint(1, 10).bytes(4, sim.soPin()).bytes(10, label).data()).u(1), 0u);
    opened = port.exchange(openSessionRequest());
    ASSERT_EQ(opened.u(1), 0u);
    // The request is kept as bytes and sent again after the replug. It succeeds here first, so the
    // later CKR_SESSION_HANDLE_INVALID shows that the session ended and not that the request was
    // wrong.
    session = ProtoWriter().varint(1, 17).varint(2, opened.u(2)).data();
    ASSERT_EQ(port.exchange(session).u(1), 0u);
  }
  sim.unplug(kSerial);
  sim.replug(kSerial);
  HostPort port(kSerial);
  auto label = port.exchange(test::tokenInfoRequest()).sub(8).bytes(1);
  EXPECT_EQ(std::string(label.begin(), label.begin() + 4), "Kept");
  EXPECT_EQ(port.exchange(session).u(1), CKR_SESSION_HANDLE_INVALID);
}

TEST_P(Plugging, PlugWithAKnownNamePlugsTheDeviceBack) {
  sim.unplug(kSerial);
  DeviceSpec d;
  d.serial = kSerial;
  // The device is known by its serial number here, as no name is set. A count of 1 afterwards
  // shows that it came back and that no second device was added.
  sim.plug(d);
  EXPECT_EQ(countListed(L"00000000B0B0"), 1u);
}

TEST_P(Plugging, ControlCallsOnUnknownDevicesFail) {
  EXPECT_THROW(sim.unplug("NOSUCHDEVICE"), std::runtime_error);
  EXPECT_THROW(sim.replug("NOSUCHDEVICE"), std::runtime_error);
  EXPECT_THROW(sim.requests("NOSUCHDEVICE"), std::runtime_error);
}

INSTANTIATE_TEST_SUITE_P(BothFramings, Plugging, ::testing::Values("hid", "u2fhid"));

TEST(PluggingTwins, DevicesMayShareASerialWhenNamed) {
  DeviceSpec a, b;
  a.serial = b.serial = "0000000000AA";
  a.name = "first";
  b.name = "second";
  Simulator sim({{a, b}});
  EXPECT_EQ(countListed(L"0000000000AA"), 2u);
  // The shared serial number could not tell the two apart, so the control call goes by name.
  sim.unplug("first");
  EXPECT_EQ(countListed(L"0000000000AA"), 1u);
  std::map<std::string, bool> plugged;
  nlohmann::json list = nlohmann::json::parse(sim.command("list"));
  for (const auto& d : list.at("devices"))
    plugged[d.at("name").get<std::string>()] = d.at("plugged").get<bool>();
  EXPECT_EQ(plugged, (std::map<std::string, bool>{{"first", false}, {"second", true}}));
}

}  // namespace
}  // namespace devsim

// The simulator-only firmware function: the device answers, restarts away
// from the enumeration for the time asked, and comes back with the version.
#include <gtest/gtest.h>
#include <p11-kit/pkcs11.h>

#include <chrono>
#include <cwchar>
#include <nlohmann/json.hpp>
#include <thread>

#include "host_port.h"

namespace devsim {
namespace {

using test::HostPort;

constexpr const char* kSerial = "00000000F1F1";
constexpr uint32_t kSetFirmware = 9000;

// Enumerates anew at each call, so it can be polled. The serial is spelled out as a wide string
// and must be kept equal to kSerial.
bool listed() {
  bool found = false;
  hid_device_info* all = hid_enumerate(0, 0);
  for (hid_device_info* d = all; d; d = d->next) found = found || std::wcscmp(d->serial_number, L"00000000F1F1") == 0;
  hid_free_enumeration(all);
  return found;
}

// Fields 18 and 19 of the token information hold the major and minor version.
std::pair<uint64_t, uint64_t> firmwareOf(const Message& tokenInfoReply) {
  const Message info = tokenInfoReply.sub(8);
  return {info.u(18), info.u(19)};
}

class Firmware : public ::testing::TestWithParam<const char*> {
 protected:
  static SimulatorOptions options() {
    DeviceSpec d;
    d.serial = kSerial;
    d.framing = GetParam();
    d.firmwareMajor = 1;
    d.firmwareMinor = 15;
    return {{d}};
  }
  Simulator sim{options()};
};

TEST_P(Firmware, AnswersThenStaysAwayForTheTimeAskedAndReturnsWithTheNewVersion) {
  // HostPort::exchange writes plain reports whatever the parameter says, so the device is spoken
  // to this way in both runs.
  HostPort port(kSerial);
  EXPECT_EQ(firmwareOf(port.exchange(test::tokenInfoRequest())), std::make_pair(uint64_t{1}, uint64_t{15}));

  // Taken before the request, so the 800 ms asked for below must have passed when the device is
  // listed again.
  const auto start = std::chrono::steady_clock::now();
  // Fields 2 and 3 are the new version, 1.16, and field 4 is the time away in milliseconds.
  const Message answer =
      port.exchange(ProtoWriter().varint(1, kSetFirmware).varint(2, 1).varint(3, 16).varint(4, 800).data());
  EXPECT_EQ(answer.u(1), 0u);
  EXPECT_FALSE(listed()) << "gone from the enumeration once the answer is there";
  std::vector<uint8_t> report;
  EXPECT_EQ(port.readReport(report, test::kAnswerTimeoutMs), -1) << "the old connection is dropped";

  while (!listed() && std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(800));
  // The polling loop also ends after ten seconds, so this tells a return from a timeout before the
  // device is opened again.
  ASSERT_TRUE(listed());
  // The first port lost its connection in the restart, so the new version has to be read through a
  // new one.
  HostPort fresh(kSerial);
  EXPECT_EQ(firmwareOf(fresh.exchange(test::tokenInfoRequest())), std::make_pair(uint64_t{1}, uint64_t{16}));
  const auto description = nlohmann::json::parse(sim.command("list"))["devices"][0];
  EXPECT_EQ(description["firmwareMinor"], 16);
}

TEST_P(Firmware, AVersionPartAboveOneByteIsRefusedAndNothingChanges) {
  HostPort port(kSerial);
  // 256 is the first value that does not fit in one byte; cut to a byte it would become 0. The
  // checks below show that the device neither restarted nor took a new version.
  EXPECT_EQ(port.exchange(ProtoWriter().varint(1, kSetFirmware).varint(2, 256).varint(3, 0).data()).u(1),
            static_cast<uint64_t>(CKR_ARGUMENTS_BAD));
  EXPECT_TRUE(listed());
  EXPECT_EQ(firmwareOf(port.exchange(test::tokenInfoRequest())), std::make_pair(uint64_t{1}, uint64_t{15}));
}

INSTANTIATE_TEST_SUITE_P(Framings, Firmware, ::testing::Values("hid", "u2fhid"));

}  // namespace
}  // namespace devsim

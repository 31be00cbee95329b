// The raw port functions, as the manager uses them: outside PKCS#11, on
// simulated devices in both USB framings.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "device_packets.h"
#include "devsim_client.h"
#include "p11.h"
#include "vexor_vendor.h"

using testing_support::Bytes;

namespace {

constexpr unsigned short kVid = 0x0483;
constexpr unsigned short kPid = 0xA2AC;
constexpr uint32_t kGetTokenInfo = 34;
constexpr int kTimeoutMs = 10000;
// Ends reads that wait for a silent device: a port's time-out bounds its reads
// only, not its opening.
constexpr int kShortTimeoutMs = 300;

devsim::DeviceSpec device(const std::string& serial, const std::string& framing = "hid",
                          const std::string& product = "Vexor") {
  devsim::DeviceSpec spec;
  spec.serial = serial;
  spec.framing = framing;
  spec.product = product;
  return spec;
}

std::vector<std::string> serials(char** list) {
  std::vector<std::string> out;
  for (char** entry = list; *entry != nullptr; ++entry) out.push_back(*entry);
  return out;
}

bool writeBytes(void* port, const Bytes& data) {
  return bWrite(port, reinterpret_cast<const char*>(data.data()), static_cast<unsigned int>(data.size()));
}

// One bRead of at most `size` bytes; nullopt when it returns false.
std::optional<Bytes> readBytes(void* port, unsigned int size) {
  Bytes buffer(size);
  unsigned int length = size;
  if (!bRead(port, reinterpret_cast<char*>(buffer.data()), &length)) return std::nullopt;
  buffer.resize(length);
  return buffer;
}

std::string tokenSerial(const Bytes& reply) {
  const devsim::Message message = devsim::Message::parse(reply);
  EXPECT_EQ(message.u(1), 0u);  // rv
  const Bytes serial = message.sub(8).bytes(4);
  return std::string(serial.begin(), serial.end());
}

// A port that closes itself.
struct Port {
  void* handle;
  explicit Port(void* h) : handle(h) {}
  ~Port() { vClosePort(handle); }
};

TEST(RawPortList, SerialsAscendingWithoutDuplicatesOfTheMakersDevices) {
  devsim::DeviceSpec twin = device("1F0000000009");
  twin.name = "twin";
  devsim::DeviceSpec other = device("000000000001");
  other.manufacturer = "Acme";
  other.vid = 0x1234;
  devsim::Simulator sim({{device("1F000000000B"), device("1F0000000009"), twin, other}});

  char** list = pListDevices(kVid, kPid);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(serials(list), (std::vector<std::string>{"1F0000000009", "1F000000000B"}));
  vFreeDeviceList(list);

  list = pListDevices(0, 0);  // any vendor, but only the maker's devices
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(serials(list), (std::vector<std::string>{"1F0000000009", "1F000000000B"}));
  vFreeDeviceList(list);

  list = pListDevices(0x1234, 0);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(serials(list), std::vector<std::string>{"000000000001"});
  vFreeDeviceList(list);
  vFreeDeviceList(nullptr);
}

TEST(RawPortList, NoDeviceGivesAnEmptyList) {
  devsim::Simulator sim({{device("1F0000000009")}});
  sim.unplug("1F0000000009");
  char** list = pListDevices(kVid, kPid);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list[0], nullptr);
  vFreeDeviceList(list);
}

TEST(RawPortOpen, BySerialOrByProduct) {
  devsim::Simulator sim({{device("1F0000000009", "hid", "Vexor"), device("1F000000000B", "hid", "Pellowen")}});
  struct Case {
    unsigned short vid, pid;
    const char* product;
    const char* serial;
    const char* expected;
  };
  const Case cases[] = {
      {kVid, kPid, nullptr, "1F000000000B", "1F000000000B"},
      {kVid, kPid, nullptr, "1F0000000009", "1F0000000009"},
      {0, 0, "Pellowen", nullptr, "1F000000000B"},
      {kVid, kPid, "Vexor", "1F0000000009", "1F0000000009"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.product ? c.product : "-") + " " + (c.serial ? c.serial : "-"));
    Port port(pOpenPort(c.vid, c.pid, kTimeoutMs, c.product, c.serial));
    ASSERT_NE(port.handle, nullptr);
    ASSERT_TRUE(writeBytes(port.handle, testing_support::functionRequest(kGetTokenInfo)));
    const auto reply = readBytes(port.handle, 2048);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(tokenSerial(*reply), testing_support::padded(c.expected, 16));
  }
}

TEST(RawPortOpen, NothingToOpenIsReportedAndNull) {
  devsim::Simulator sim({{device("1F0000000009")}});
  struct Case {
    unsigned short vid, pid;
    const char* product;
    const char* serial;
  };
  const Case cases[] = {
      {kVid, kPid, nullptr, "1F00000000FF"},  // unknown serial
      {kVid, kPid, "Pellowen", nullptr},      // unknown product
      {0, 0, nullptr, nullptr},               // no filter at all matches nothing
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    void* port = pOpenPort(c.vid, c.pid, kTimeoutMs, c.product, c.serial);
    EXPECT_EQ(port, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error opening port: Device not detected\n");
    vClosePort(port);
  }
}

TEST(RawPortArguments, NullHandleLengthOrDataAnswerFalse) {
  devsim::Simulator sim({{device("1F0000000009")}});
  Port port(pOpenPort(kVid, kPid, kTimeoutMs, nullptr, "1F0000000009"));
  ASSERT_NE(port.handle, nullptr);
  char buffer[16];
  unsigned int length = sizeof buffer;

  EXPECT_FALSE(bWrite(nullptr, "abc", 3));
  EXPECT_FALSE(bRead(nullptr, buffer, &length));
  EXPECT_EQ(length, sizeof buffer);  // untouched
  EXPECT_FALSE(bRead(port.handle, buffer, nullptr));
  EXPECT_FALSE(bWrite(port.handle, nullptr, 5));
  vClosePort(nullptr);
  // None of these reached the device.
  EXPECT_EQ(sim.rawReports("1F0000000009").size(), 1u);  // the channel probe of the opening only
}

// Both USB framings behave alike at the port.
class RawPortFraming : public ::testing::TestWithParam<std::string> {
 protected:
  devsim::Simulator sim{{{device("1F0000000009", GetParam())}}};

  // A port whose framing is settled: for U2FHID the channel is known from a
  // first exchange.
  void* open(int timeoutMs) { return pOpenPort(kVid, kPid, timeoutMs, nullptr, "1F0000000009"); }
  uint32_t channel(void* port) {
    EXPECT_TRUE(writeBytes(port, testing_support::functionRequest(kGetTokenInfo)));
    EXPECT_TRUE(readBytes(port, 2048).has_value());
    return testing_support::channelOfHostFrame(sim.rawReports("1F0000000009").back());
  }
  std::vector<Bytes> reply(void* port, const Bytes& message) {
    if (GetParam() == "u2fhid") return testing_support::u2fMessage(channel(port), message);
    return testing_support::hidReportReply(message);
  }
};

TEST_P(RawPortFraming, WriteAndReadRoundTrip) {
  Port port(open(kTimeoutMs));
  ASSERT_NE(port.handle, nullptr);
  ASSERT_TRUE(writeBytes(port.handle, testing_support::functionRequest(kGetTokenInfo)));
  const auto reply = readBytes(port.handle, 2048);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(tokenSerial(*reply), testing_support::padded("1F0000000009", 16));

  // The request went out in the device's framing: report id 1 for HID
  // reports, none (0) for U2FHID frames.
  const Bytes last = sim.rawReports("1F0000000009").back();
  EXPECT_EQ(last.at(0), GetParam() == "u2fhid" ? 0x00 : 0x01);
}

// The port's time-out bounds the exchange that settles the channel and the
// reads of the parts as well: the normal one.
TEST_P(RawPortFraming, ReplyLongerThanTheReadComesInParts) {
  Port port(open(kTimeoutMs));
  ASSERT_NE(port.handle, nullptr);
  const Bytes message = testing_support::pattern(30);
  sim.answerNextWithReports("1F0000000009", reply(port.handle, message));
  ASSERT_TRUE(writeBytes(port.handle, testing_support::functionRequest(kGetTokenInfo)));
  for (int part = 0; part < 3; ++part) {
    SCOPED_TRACE(part);
    const auto got = readBytes(port.handle, 10);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, Bytes(message.begin() + 10 * part, message.begin() + 10 * (part + 1)));
  }
  const auto rest = readBytes(port.handle, 10);  // nothing left: waits out the time-out
  ASSERT_TRUE(rest.has_value());
  EXPECT_TRUE(rest->empty());
}

TEST_P(RawPortFraming, SilentDeviceReadsNothingAfterTheTimeout) {
  Port port(open(kShortTimeoutMs));
  ASSERT_NE(port.handle, nullptr);
  sim.injectFault("1F0000000009", devsim::Fault::NoAnswer);
  ASSERT_TRUE(writeBytes(port.handle, testing_support::functionRequest(kGetTokenInfo)));
  const auto got = readBytes(port.handle, 64);
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->empty());
}

TEST_P(RawPortFraming, WriteTooLongForTheFramingIsRefusedUnsent) {
  Port port(open(kTimeoutMs));
  ASSERT_NE(port.handle, nullptr);
  // One byte more than the framing's length field or frame count can carry.
  const size_t tooLong = GetParam() == "u2fhid" ? 7610 : 0x1000000;
  const Bytes data(tooLong, 0x5A);
  sim.clearLogs("1F0000000009");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(writeBytes(port.handle, data));
  const std::string error = testing::internal::GetCapturedStderr();
  EXPECT_EQ(error.rfind("Error writing to port", 0), 0u) << error;
  EXPECT_TRUE(sim.rawReports("1F0000000009").empty());

  // The port is still usable.
  ASSERT_TRUE(writeBytes(port.handle, testing_support::functionRequest(kGetTokenInfo)));
  const auto reply = readBytes(port.handle, 2048);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(tokenSerial(*reply), testing_support::padded("1F0000000009", 16));
}

INSTANTIATE_TEST_SUITE_P(Framings, RawPortFraming, ::testing::Values("hid", "u2fhid"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace

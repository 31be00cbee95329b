// The HID report framing, byte by byte.
#include <gtest/gtest.h>

#include <cstdlib>

#include "devices.h"
#include "exceptions.h"
#include "exchange_timeout.h"
#include "hid_transport.h"

using namespace testing_support;
using Report = std::vector<uint8_t>;

namespace {

const char* const kSerial = "000000000001";
// Ends the one read that waits for a reply that does not come; every other
// read has the normal time-out.
constexpr int kShortTimeoutMs = 500;

// Values run from 1 to 251 and never reach zero, so message bytes stand out from zero padding. The
// period of 251 matches no packet size, so a packet cut at the wrong offset compares as different.
std::vector<char> message(size_t length) {
  std::vector<char> data(length);
  for (size_t i = 0; i < length; ++i) data[i] = static_cast<char>(i % 251 + 1);
  return data;
}

// The request packet that carries `count` message bytes from `offset`.
Report requestPacket(uint8_t type, const std::vector<char>& data, size_t offset, size_t count, bool countByte) {
  // The packet is always 63 bytes with zeros behind the data, so comparing whole packets also
  // checks length and padding. The room for message bytes is 63 - 5 = 58 in a first packet, 63 - 3
  // = 60 with a count byte and 63 - 2 = 61 without one.
  Report packet(63, 0);
  packet[0] = 0x01;
  packet[1] = type;
  size_t at = 2;
  if (type == 0x03) {
    // The length is that of the whole message, low byte first, whatever part this packet carries:
    // 200 bytes give C8 00 00.
    packet[2] = data.size() & 0xFF;
    packet[3] = (data.size() >> 8) & 0xFF;
    packet[4] = (data.size() >> 16) & 0xFF;
    at = 5;
  } else if (countByte) {
    packet[2] = static_cast<uint8_t>(count);
    at = 3;
  }
  std::copy(data.begin() + offset, data.begin() + offset + count, packet.begin() + at);
  return packet;
}

// A reply has 64 bytes, which leaves 59 for the payload of a first report and 62 for a
// continuation. `total` is written only for type 0x00 and need not match the payload, so a test
// can announce more or less than it sends.
Report replyReport(uint8_t type, const std::vector<uint8_t>& payload, size_t total = 0) {
  Report report(64, 0);
  report[0] = 0x02;
  report[1] = type;
  size_t at = 2;
  if (type == 0x00) {
    report[2] = total & 0xFF;
    report[3] = (total >> 8) & 0xFF;
    report[4] = (total >> 16) & 0xFF;
    at = 5;
  }
  std::copy(payload.begin(), payload.end(), report.begin() + at);
  return report;
}

// Each value depends on its absolute position, so bytes(59, 62) carries on where bytes(0, 59) ends
// and a joined reply can be compared with bytes(0, 121).
std::vector<uint8_t> bytes(size_t from, size_t count) {
  std::vector<uint8_t> out(count);
  for (size_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>((from + i) * 7);
  return out;
}

class ReportFraming : public testing::Test {
 protected:
  void SetUp() override {
    // A value from the environment or from an earlier test would change the continuation layout,
    // so every test starts without it.
    unsetenv("VEXOR_CF_VERSION");
    transport.setVidPid(0x0483, 0xA2AC);
    transport.setSerialNumber(kSerial);
    transport.setTimeouts(testing_support::kExchangeTimeoutMs, 0);
    transport.Open();
    sim.clearLogs(kSerial);  // forget the channel probe of Open
  }

  std::vector<Report> written(std::vector<char> data) {
    EXPECT_EQ(transport.Write(data.data(), data.size()), data.size());
    return sim.rawReports(kSerial);
  }

  // The reply has to be queued before this call. The write is inside the try too, so its
  // IOException would also come back as text.
  std::string readError() {
    char buffer[2048];
    try {
      transport.Write("x", 1);
      transport.Read(buffer, sizeof buffer);
    } catch (const IOException& e) {
      return e.what();
    }
    return "no exception";
  }

  // The simulator is declared first so that it outlives the transport, which is destroyed before
  // it.
  devsim::Simulator sim{devices({device(kSerial)})};
  calder::CHIDTransport transport;
};

TEST_F(ReportFraming, EmptyMessageSendsNothing) { EXPECT_TRUE(written(message(0)).empty()); }

TEST_F(ReportFraming, FiftyEightBytesFitOnePacket) {
  std::vector<char> data = message(58);
  EXPECT_EQ(written(data), (std::vector<Report>{requestPacket(0x03, data, 0, 58, false)}));
}

TEST_F(ReportFraming, FiftyNineBytesNeedAContinuation) {
  std::vector<char> data = message(59);
  EXPECT_EQ(written(data),
            (std::vector<Report>{requestPacket(0x03, data, 0, 58, false), requestPacket(0x02, data, 58, 1, true)}));
}

// The message splits as 58 + 60 + 60 + 22 = 200.
TEST_F(ReportFraming, ContinuationsWithCountByteByDefault) {
  std::vector<char> data = message(200);
  EXPECT_EQ(written(data),
            (std::vector<Report>{requestPacket(0x03, data, 0, 58, false), requestPacket(0x02, data, 58, 60, true),
                                 requestPacket(0x02, data, 118, 60, true), requestPacket(0x02, data, 178, 22, true)}));
}

// Without a count byte a continuation has type 0x01 and holds one byte more: 58 + 61 + 61 + 20 =
// 200.
TEST_F(ReportFraming, OlderContinuationLayout) {
  setenv("VEXOR_CF_VERSION", "1600.0", 1);
  std::vector<char> data = message(200);
  EXPECT_EQ(written(data), (std::vector<Report>{
                               requestPacket(0x03, data, 0, 58, false), requestPacket(0x01, data, 58, 61, false),
                               requestPacket(0x01, data, 119, 61, false), requestPacket(0x01, data, 180, 20, false)}));
}

TEST_F(ReportFraming, OversizedMessageIsRefusedBeforeSending) {
  char byte = 0;
  // 0x1000000 is one more than the three length bytes can express. The buffer has a single byte,
  // so the refusal has to come before any data is read.
  EXPECT_THROW(transport.Write(&byte, 0x1000000), IOException);
  EXPECT_TRUE(sim.rawReports(kSerial).empty());
}

TEST_F(ReportFraming, RepliesOfOneAndTwoReports) {
  char buffer[2048];
  sim.answerNextWithReports(kSerial, {replyReport(0x00, bytes(0, 59), 59)});
  transport.Write("x", 1);
  ASSERT_EQ(transport.Read(buffer, sizeof buffer), 59u);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 59), bytes(0, 59));
  EXPECT_FALSE(transport.HasPending());

  // 59 bytes in the first report and 62 in the continuation make the 121 announced.
  sim.answerNextWithReports(kSerial, {replyReport(0x00, bytes(0, 59), 121), replyReport(0x01, bytes(59, 62))});
  transport.Write("x", 1);
  ASSERT_EQ(transport.Read(buffer, sizeof buffer), 121u);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 121), bytes(0, 121));
}

TEST_F(ReportFraming, BytesBeyondTheMessageAreIgnored) {
  std::vector<uint8_t> payload = bytes(0, 59);  // the report is full, the message has 10 bytes
  sim.answerNextWithReports(kSerial, {replyReport(0x00, payload, 10)});
  transport.Write("x", 1);
  char buffer[64];
  ASSERT_EQ(transport.Read(buffer, sizeof buffer), 10u);
  EXPECT_FALSE(transport.HasPending());
}

// One report fills the queue with 30 bytes; three reads of 10 drain it in order, and only the last
// leaves nothing pending.
TEST_F(ReportFraming, ReadsServedFromTheQueue) {
  sim.answerNextWithReports(kSerial, {replyReport(0x00, bytes(0, 30), 30)});
  transport.Write("x", 1);
  char buffer[10];
  for (size_t part = 0; part < 3; ++part) {
    ASSERT_EQ(transport.Read(buffer, sizeof buffer), 10u);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 10), bytes(part * 10, 10));
    EXPECT_EQ(transport.HasPending(), part < 2);
  }
}

// The three cases share one transport, so each also needs it to accept a new request after the
// error before it.
TEST_F(ReportFraming, ProtocolErrors) {
  sim.answerNextWithReports(kSerial, {replyReport(0x01, bytes(0, 62))});
  EXPECT_EQ(readError(), "Invalid HID packet received (out of order)");
  Report wrongId = replyReport(0x00, bytes(0, 5), 5);
  wrongId[0] = 0x01;
  sim.answerNextWithReports(kSerial, {wrongId});
  EXPECT_EQ(readError(), "Invalid HID report id received");
  sim.answerNextWithReports(kSerial, {replyReport(0x05, bytes(0, 5))});
  EXPECT_EQ(readError(), "Invalid HID packet id received");
}

TEST_F(ReportFraming, ShortReportsAreReadOnlyAsFarAsTheyGo) {
  Report first = replyReport(0x00, bytes(0, 59), 100);
  Report shortContinuation = replyReport(0x01, bytes(59, 62));
  // The first report brought 59 of the 100 bytes, so 41 are due; 10 bytes less the two of the
  // header leave 8, and the read returns 59 + 8 = 67.
  shortContinuation.resize(10);  // 8 message bytes instead of 41
  sim.answerNextWithReports(kSerial, {first, shortContinuation});
  transport.Write("x", 1);
  char buffer[2048];
  transport.setTimeouts(kShortTimeoutMs, 0);
  EXPECT_EQ(transport.Read(buffer, sizeof buffer), 67u);  // the read times out waiting for the rest
  transport.setTimeouts(testing_support::kExchangeTimeoutMs, 0);
  // All 67 received bytes were handed out, yet the message still lacks 33, which counts as pending
  // until Reset.
  EXPECT_TRUE(transport.HasPending());
  transport.Reset();
  EXPECT_FALSE(transport.HasPending());
  EXPECT_FALSE(transport.IsOpen());

  transport.Open();
  // Three bytes end inside the five-byte header of a first report, before the length is complete.
  sim.answerNextWithReports(kSerial, {Report{0x02, 0x00, 0x10}});
  EXPECT_EQ(readError(), "Short HID report received");
}

TEST_F(ReportFraming, SilentDeviceGivesNothing) {
  sim.injectFault(kSerial, devsim::Fault::NoAnswer);
  transport.Write("x", 1);
  char buffer[16];
  transport.setTimeouts(kShortTimeoutMs, 0);
  // A time-out before the first report is a result of zero bytes, not an exception.
  EXPECT_EQ(transport.Read(buffer, sizeof buffer), 0u);
}

TEST(ClosedTransport, NeverHandsANullHandleToHidapi) {
  calder::CHIDTransport transport;
  char buffer[8];
  try {
    transport.Write("abc", 3);
    FAIL() << "write on a closed transport";
  } catch (const IOException& e) {
    EXPECT_STREQ(e.what(), "Null handle");
    EXPECT_EQ(e.getCode(), -1);
  }
  EXPECT_THROW(transport.Read(buffer, sizeof buffer), IOException);
  // A request for zero bytes returns before the handle matters, so it does not throw even here.
  EXPECT_EQ(transport.Read(buffer, 0), 0u);  // nothing asked, nothing read
}

}  // namespace

// U2FHID framing from the host's side: the INIT probe, vendor messages in
// frames, and devices that ignore the probe.
#include <gtest/gtest.h>
#include <p11-kit/pkcs11.h>

#include <set>

#include "host_port.h"

namespace devsim {
namespace {

using test::HostPort;

// Talks to simulated devices in 64-byte U2FHID frames and checks the bytes of the answers. A probe
// with a nonce yields a channel number, and messages then travel on that channel: the first frame
// has 7 bytes of header and 57 of data, a continuation 5 and 59. Written packets are one byte
// longer than frames because the report id goes first. One of the fixture's two devices ignores
// the probe, and report framing is tried on both.
const std::vector<uint8_t> kNonce = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};

// The firmware numbers 5 and 9 differ from each other so that the probe test can tell the two
// bytes apart in the answer.
DeviceSpec u2fDevice(const std::string& serial, bool answersProbe) {
  DeviceSpec d;
  d.serial = serial;
  d.framing = "u2fhid";
  d.answersProbe = answersProbe;
  d.firmwareMajor = 5;
  d.firmwareMinor = 9;
  return d;
}

class U2fHidFraming : public ::testing::Test {
 protected:
  Simulator sim{{{u2fDevice("00000000F1D0", true), u2fDevice("00000000DEAF", false)}}};
};

TEST_F(U2fHidFraming, InitAnswersOnTheBroadcastChannelWithTheNonceAndANewChannel) {
  HostPort port("00000000F1D0");
  std::vector<uint8_t> answer;
  auto channel = port.probe(kNonce, test::kAnswerTimeoutMs, &answer);
  ASSERT_TRUE(channel);
  ASSERT_EQ(answer.size(), 64u);
  EXPECT_EQ(std::vector<uint8_t>(answer.begin(), answer.begin() + 4), std::vector<uint8_t>(4, 0xFF));
  EXPECT_EQ(answer[4], 0x86);
  EXPECT_EQ(answer[5], 0);
  // 17 bytes follow the header: the nonce at 7 to 14, the channel at 15 to 18 and five single
  // bytes from 19 on. The data ends at 7 + 17 = 24, where the filler starts.
  EXPECT_EQ(answer[6], 17);
  EXPECT_NE(*channel, 0xFFFFFFFFu);
  EXPECT_NE(*channel, 0u);
  EXPECT_EQ(answer[19], 2) << "protocol version";
  EXPECT_EQ(answer[20], 5);
  EXPECT_EQ(answer[21], 9);
  for (size_t i = 7 + 17; i < 64; ++i) EXPECT_EQ(answer[i], 0xEE) << "filler at " << i;

  auto again = port.probe(kNonce);
  ASSERT_TRUE(again);
  EXPECT_NE(*again, *channel) << "every probe allocates a channel";
}

TEST_F(U2fHidFraming, CarriesOneMessageEachWayInVendorFrames) {
  HostPort port("00000000F1D0");
  auto channel = port.probe(kNonce);
  ASSERT_TRUE(channel);

  // 200 bytes: an initialisation frame and three continuations.
  std::vector<uint8_t> req = ProtoWriter().varint(1, 34).bytes(4, std::vector<uint8_t>(195, 0x5A)).data();
  // The number takes 2 bytes, and the byte field 1 for its tag, 2 for its length and 195 for its
  // contents. The frames carry 57 + 59 + 59 + 25 of the 200.
  ASSERT_EQ(req.size(), 200u);
  port.writeU2f(*channel, 0xC0, req);

  auto frames = port.readU2fFrames(*channel);
  ASSERT_TRUE(frames);
  ASSERT_GE(frames->size(), 3u) << "a token information reply spans three frames";
  EXPECT_EQ((*frames)[0][4], 0xC0);
  for (size_t i = 1; i < frames->size(); ++i) EXPECT_EQ((*frames)[i][4], i - 1) << "sequence";
  Message reply = Message::parse(test::u2fPayload(*frames));
  EXPECT_EQ(reply.u(1), 0u);
  auto label = reply.sub(8).bytes(1);
  EXPECT_EQ(std::string(label.begin(), label.end()), "Token 00000000F1D0" + std::string(14, ' '));

  const auto& last = frames->back();
  size_t total = static_cast<size_t>((*frames)[0][5]) << 8 | (*frames)[0][6];
  // The first frame and the full continuations are taken off the total. With 150 bytes in three
  // frames, 150 - 57 - 59 = 34 are in the last one, and its filler starts at 5 + 34 = 39. This
  // needs at least two frames, which the check above ensures.
  size_t used = (total - 57) - 59 * (frames->size() - 2);
  for (size_t i = 5 + used; i < 64; ++i) EXPECT_EQ(last[i], 0xEE) << "filler at " << i;

  auto logged = sim.requests("00000000F1D0");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].raw, req);
  // The probe's and the request's frames, each as 65 bytes with report id 0.
  auto raw = sim.rawReports("00000000F1D0");
  // One frame for the probe and four for the request.
  ASSERT_EQ(raw.size(), 5u);
  for (const auto& r : raw) {
    EXPECT_EQ(r.size(), 65u);
    EXPECT_EQ(r[0], 0x00);
  }
}

// Both channels are allocated through the same open handle, and the reply is looked for only on
// the one that carried the request.
TEST_F(U2fHidFraming, ChannelsAreAnsweredSeparately) {
  HostPort port("00000000F1D0");
  auto a = port.probe(kNonce);
  auto b = port.probe(kNonce);
  ASSERT_TRUE(a && b);
  port.writeU2f(*b, 0xC0, test::request(14));
  auto frames = port.readU2fFrames(*b);
  ASSERT_TRUE(frames);
  EXPECT_EQ(Message::parse(test::u2fPayload(*frames)).u(1), 0u);
}

TEST_F(U2fHidFraming, FramingErrorsGetErrorFrames) {
  HostPort port("00000000F1D0");
  auto channel = port.probe(kNonce);
  ASSERT_TRUE(channel);
  const struct {
    const char* what;
    std::vector<uint8_t> frame;  // without the report id
    uint8_t code;
  } cases[] = {
      {"unallocated channel", {0x01, 0x02, 0x03, 0x04, 0xC0, 0x00, 0x02, 0x08, 0x22}, 0x0B},
      {"unknown command", {0, 0, 0, 0, 0x83, 0x00, 0x00}, 0x01},
      {"message too long", {0, 0, 0, 0, 0xC0, 0x1F, 0xFF}, 0x03},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> frame = c.frame;
    // A leading zero marks a frame whose first four bytes are placeholders. They are replaced by
    // the channel, highest byte first: 0x01020304 becomes 01 02 03 04. The case for an unallocated
    // channel starts with 1 and keeps its own number.
    if (frame[0] == 0) {  // on the allocated channel
      for (int i = 0; i < 4; ++i) frame[static_cast<size_t>(i)] = static_cast<uint8_t>(*channel >> (24 - 8 * i));
    }
    std::vector<uint8_t> packet(65, 0xEE);
    packet[0] = 0;
    std::copy(frame.begin(), frame.end(), packet.begin() + 1);
    ASSERT_EQ(hid_write(port.handle(), packet.data(), packet.size()), 65);
    std::vector<uint8_t> answer;
    ASSERT_EQ(port.readReport(answer, test::kAnswerTimeoutMs), 64);
    EXPECT_EQ(answer[4], 0xBF);
    EXPECT_EQ(answer[6], 1);
    EXPECT_EQ(answer[7], c.code);
  }

  // A continuation out of sequence ends the message with an error.
  std::vector<uint8_t> packet(65, 0xEE);
  packet[0] = 0;
  for (int i = 0; i < 4; ++i) packet[static_cast<size_t>(1 + i)] = static_cast<uint8_t>(*channel >> (24 - 8 * i));
  packet[5] = 0xC0;
  packet[6] = 0;
  // Of the 100 bytes announced, the first frame carries 57, so the device waits for 43 more. Byte
  // 5 is the command in this packet and the sequence number in the next.
  packet[7] = 100;
  hid_write(port.handle(), packet.data(), packet.size());
  packet[5] = 1;  // sequence 0 expected
  hid_write(port.handle(), packet.data(), packet.size());
  std::vector<uint8_t> answer;
  ASSERT_EQ(port.readReport(answer, test::kAnswerTimeoutMs), 64);
  EXPECT_EQ(answer[4], 0xBF);
  EXPECT_EQ(answer[7], 0x04);
  // None of the messages above was ever complete, so none may appear as a request.
  EXPECT_TRUE(sim.requests("00000000F1D0").empty());
}

TEST_F(U2fHidFraming, ADeviceThatIgnoresTheProbeIsDrivenWithReportFraming) {
  HostPort port("00000000DEAF");
  // The short time-out is enough to show silence; the exchange on the same handle then shows that
  // the ignored probe does not disturb report framing.
  EXPECT_FALSE(port.probe(kNonce, test::kSilenceMs));
  Message reply = port.exchange(test::tokenInfoRequest());
  EXPECT_EQ(reply.u(1), 0u);
  EXPECT_TRUE(reply.has(8));
}

TEST_F(U2fHidFraming, AnAnsweringDeviceUnderstandsReportFramingToo) {
  HostPort port("00000000F1D0");
  EXPECT_EQ(port.exchange(test::tokenInfoRequest()).u(1), 0u);
}

}  // namespace
}  // namespace devsim

// HID report framing from the host's side: requests in either continuation
// layout are reassembled, and replies come back in 64-byte input reports.
#include <gtest/gtest.h>
#include <p11-kit/pkcs11.h>

#include <string>

#include "host_port.h"

namespace devsim {
namespace {

using test::Continuation;
using test::HostPort;

constexpr const char* kSerial = "0000000000A1";

// A token information request padded with an extra byte string to `size`
// bytes; the device ignores fields its function does not use.
std::vector<uint8_t> paddedTokenInfoRequest(size_t size) {
  std::vector<uint8_t> req = test::tokenInfoRequest();
  if (size <= req.size()) return req;
  // The bare request has 2 bytes. For 59 the pad is 55, and 2 + 1 key + 1 length + 55 gives 59.
  // For 200 the pad starts at 196 and drops to 195, because lengths above 127 take two bytes: 2 +
  // 1 + 2 + 195 gives 200.
  size_t pad = size - req.size() - 2;  // key and one-byte length
  if (pad > 127) --pad;                // two-byte length
  ProtoWriter w;
  w.raw(req).bytes(4, std::vector<uint8_t>(pad, 0x5A));
  EXPECT_EQ(w.data().size(), size);
  return w.data();
}

class HidFraming : public ::testing::Test {
 protected:
  static SimulatorOptions options() {
    DeviceSpec d;
    d.serial = kSerial;
    // Firmware 4.7 and release 3.02 use four different digits, so the token information test
    // notices swapped fields.
    d.firmwareMajor = 4;
    d.firmwareMinor = 7;
    d.release = 0x0302;
    return {{d}};
  }
  Simulator sim{options()};
  // Declared after sim, because its constructor looks the device up in the enumeration.
  HostPort port{kSerial};
};

TEST_F(HidFraming, ReassemblesRequestsOfEverySizeInBothContinuationLayouts) {
  // The sizes sit on the packet limits: 58 bytes fit in a first packet, 60 more in a counted
  // continuation and 61 in a plain one. So 118 fills two counted packets and 119 needs a third,
  // while 119 still fits in two plain ones. For 2048, the remaining 1990 bytes take 34 counted or
  // 33 plain continuations.
  const struct {
    size_t size;
    Continuation layout;
    size_t packets;
  } cases[] = {
      {2, Continuation::Counted, 1},   {58, Continuation::Counted, 1}, {59, Continuation::Counted, 2},
      {118, Continuation::Counted, 2}, {119, Continuation::Counted, 3}, {200, Continuation::Counted, 4},
      {59, Continuation::Plain, 2},    {119, Continuation::Plain, 2},  {120, Continuation::Plain, 3},
      {200, Continuation::Plain, 4},   {2048, Continuation::Counted, 35}, {2048, Continuation::Plain, 34},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("size " + std::to_string(c.size) + (c.layout == Continuation::Counted ? " counted" : " plain"));
    // The request and report counts below are for this case alone, so what earlier cases logged
    // has to go first.
    sim.clearLogs(kSerial);
    std::vector<uint8_t> req = paddedTokenInfoRequest(c.size);
    std::vector<int> written = port.writeHid(req, c.layout);
    // Each packet is written at its full 63 bytes, even when the last one carries little data.
    EXPECT_EQ(written, std::vector<int>(c.packets, 63));

    auto reply = port.readHid();
    ASSERT_TRUE(reply);
    EXPECT_EQ(Message::parse(*reply).u(1), 0u);
    auto logged = sim.requests(kSerial);
    ASSERT_EQ(logged.size(), 1u);
    // Compares every byte, so padding from the last packet must not end up in the request.
    EXPECT_EQ(logged[0].raw, req);
    EXPECT_EQ(sim.rawReports(kSerial).size(), c.packets);
  }
}

TEST_F(HidFraming, RepliesInInputReportsOfId2) {
  port.writeHid(test::tokenInfoRequest());
  auto reports = port.readHidReports();
  ASSERT_TRUE(reports);
  const auto& first = (*reports)[0];
  // The length is three bytes, lowest first, behind the report id and the packet type.
  size_t total = first[2] | first[3] << 8 | static_cast<size_t>(first[4]) << 16;
  ASSERT_GT(total, 121u) << "a token information reply spans three reports";
  // The first report carries 59 bytes and each further one 62; adding 61 before dividing rounds
  // up. A total of 130 leaves 71, which gives 2 continuations and 3 reports.
  ASSERT_EQ(reports->size(), 1 + (total - 59 + 61) / 62);
  for (size_t i = 0; i < reports->size(); ++i) {
    EXPECT_EQ((*reports)[i].size(), 64u);
    EXPECT_EQ((*reports)[i][0], 0x02);
    EXPECT_EQ((*reports)[i][1], i == 0 ? 0x00 : 0x01);
  }
  std::vector<uint8_t> nothing;
  EXPECT_EQ(port.readReport(nothing, test::kSilenceMs), 0) << "nothing beyond the reply";
}

TEST_F(HidFraming, TokenInfoCarriesEveryFieldWithBlankPaddedTexts) {
  Message reply = port.exchange(test::tokenInfoRequest());
  ASSERT_EQ(reply.u(1), 0u);
  Message info = reply.sub(8);
  // Counts instead of just looking, so a field that is sent twice fails too.
  for (uint32_t tag = 1; tag <= 20; ++tag) EXPECT_EQ(info.count(tag), 1u) << "field " << tag;

  auto text = [&](uint32_t tag) {
    auto b = info.bytes(tag);
    return std::string(b.begin(), b.end());
  };
  // The name has 18 characters and the blanks fill it to 32. The manufacturer is also filled to
  // 32, the model and serial to 16.
  EXPECT_EQ(text(1), "Token 0000000000A1" + std::string(14, ' '));
  EXPECT_EQ(text(2), "Calderix" + std::string(24, ' '));
  EXPECT_EQ(text(3), "Vexor" + std::string(11, ' '));
  EXPECT_EQ(text(4), "0000000000A1    ");
  EXPECT_EQ(text(20).size(), 16u);
  EXPECT_TRUE(info.u(5) & CKF_TOKEN_INITIALIZED);
  EXPECT_TRUE(info.u(5) & CKF_USER_PIN_INITIALIZED);
  EXPECT_EQ(info.u(11), 4u);
  // Release 0x0302 comes back split into its two bytes, 3 here and 2 in the next field.
  EXPECT_EQ(info.u(16), 3u);
  EXPECT_EQ(info.u(17), 2u);
  EXPECT_EQ(info.u(18), 4u);
  EXPECT_EQ(info.u(19), 7u);
}

TEST_F(HidFraming, IgnoresReportId0AndStrayContinuations) {
  // A U2FHID probe means nothing to a device that only speaks report framing.
  EXPECT_FALSE(port.probe({1, 2, 3, 4, 5, 6, 7, 8}, test::kSilenceMs));
  std::vector<uint8_t> stray(63, 0);
  stray[0] = 0x01;
  // A counted continuation that announces 10 bytes although no first packet came before it, so
  // there is no request it could belong to.
  stray[1] = 0x02;
  stray[2] = 10;
  EXPECT_EQ(hid_write(port.handle(), stray.data(), stray.size()), 63);
  std::vector<uint8_t> nothing;
  EXPECT_EQ(port.readReport(nothing, test::kSilenceMs), 0);
  // Both were written and logged, and the device still answers.
  EXPECT_EQ(sim.rawReports(kSerial).size(), 2u);
  EXPECT_EQ(port.exchange(test::tokenInfoRequest()).u(1), 0u);
}

TEST_F(HidFraming, AFirstPacketStartsOverAnUnfinishedRequest) {
  std::vector<uint8_t> longRequest = paddedTokenInfoRequest(150);
  std::vector<uint8_t> firstOnly(63, 0);
  firstOnly[0] = 0x01;
  firstOnly[1] = 0x03;
  // Announces 150 bytes but delivers 58, so the device is left waiting for 92 more when the next
  // first packet arrives.
  firstOnly[2] = static_cast<uint8_t>(longRequest.size());
  std::copy_n(longRequest.begin(), 58, firstOnly.begin() + 5);
  hid_write(port.handle(), firstOnly.data(), firstOnly.size());
  EXPECT_EQ(port.exchange(test::request(14)).u(1), 0u) << "the close-all request is answered, not glued on";
  auto logged = sim.requests(kSerial);
  // The abandoned request never became complete, so it is not in the log.
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].function(), 14u);
}

TEST_F(HidFraming, AnEmptyOrUndecodableRequestIsRefusedWithArgumentsBad) {
  // An empty message still goes out as one packet with length 0. The single byte 0x08 on the next
  // line is the key of field 1 with its value missing.
  EXPECT_EQ(port.exchange({}).u(1), CKR_ARGUMENTS_BAD);
  EXPECT_EQ(port.exchange({0x08}).u(1), CKR_ARGUMENTS_BAD);
  EXPECT_EQ(sim.requests(kSerial).size(), 1u) << "only the empty message decodes";
}

}  // namespace
}  // namespace devsim

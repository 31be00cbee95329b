// Several openings of one device, as the kernel and a device treat them:
// every input report reaches every opening, the output reports of all of
// them reach the one device, and a U2FHID device serves one channel at a time.
#include <gtest/gtest.h>
#include <p11-kit/pkcs11.h>

#include <algorithm>
#include <map>

#include "host_port.h"

namespace devsim {
namespace {

using test::HostPort;

constexpr const char* kSerial = "00000000C0DE";
constexpr uint32_t kTokenInfo = 34, kCloseAllSessions = 14;
constexpr uint32_t kBroadcast = 0xFFFFFFFF;

DeviceSpec device(const char* framing) {
  DeviceSpec d;
  d.serial = kSerial;
  d.framing = framing;
  return d;
}

// The channel an INIT answer allocates.
uint32_t allocatedChannel(const std::vector<uint8_t>& answer) {
  return static_cast<uint32_t>(answer[15]) << 24 | answer[16] << 16 | answer[17] << 8 | answer[18];
}

class SharedHidDevice : public ::testing::Test {
 protected:
  Simulator sim{{{device("hid")}}};
  HostPort first{kSerial};
  HostPort second{kSerial};
};

TEST_F(SharedHidDevice, EveryOpeningGetsTheAnswerToARequestOfAnyOpening) {
  HostPort third(kSerial);
  HostPort* openings[] = {&first, &second, &third};
  for (size_t r = 0; r < 3; ++r) {
    SCOPED_TRACE("request on opening " + std::to_string(r));
    HostPort* requester = openings[r];
    requester->writeHid(test::tokenInfoRequest());
    auto answer = requester->readHidReports();
    ASSERT_TRUE(answer);
    for (HostPort* other : openings) {
      if (other == requester) continue;
      // No wait: the others had the reports before the requester could read them.
      auto copy = other->readHidReports(0);
      ASSERT_TRUE(copy) << "waiting for the other opening when the requester had read";
      EXPECT_EQ(*copy, *answer);
    }
  }
  EXPECT_EQ(sim.requests(kSerial).size(), 3u);
  std::vector<uint8_t> nothing;
  for (HostPort* opening : openings) EXPECT_EQ(opening->readReport(nothing, test::kSilenceMs), 0);
}

TEST_F(SharedHidDevice, OutputReportsOfTwoOpeningsMakeOneRequest) {
  // The first packet of a request on one opening, its continuation on the
  // other: one device, one assembler.
  std::vector<uint8_t> request = ProtoWriter().varint(1, kTokenInfo).bytes(4, std::vector<uint8_t>(80, 0x5A)).data();
  std::vector<uint8_t> packet(63, 0);
  packet[0] = 0x01;
  packet[1] = 0x03;
  packet[2] = static_cast<uint8_t>(request.size());
  std::copy_n(request.begin(), 58, packet.begin() + 5);
  ASSERT_EQ(hid_write(first.handle(), packet.data(), packet.size()), 63);
  ASSERT_EQ(sim.rawReports(kSerial).size(), 1u) << "the device has the first packet";
  std::fill(packet.begin() + 1, packet.end(), 0);
  packet[1] = 0x02;
  packet[2] = static_cast<uint8_t>(request.size() - 58);
  std::copy(request.begin() + 58, request.end(), packet.begin() + 3);
  ASSERT_EQ(hid_write(second.handle(), packet.data(), packet.size()), 63);

  for (HostPort* opening : {&first, &second}) {
    auto answer = opening->readHid();
    ASSERT_TRUE(answer);
    EXPECT_EQ(Message::parse(*answer).u(1), 0u);
  }
  auto logged = sim.requests(kSerial);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].raw, request);
}

// hidraw drops reports for a reader whose queue is full: the device goes on.
TEST_F(SharedHidDevice, AnOpeningThatNeverReadsNeitherStallsTheDeviceNorQueuesWithoutBound) {
  // Far more reports than the second opening's queue holds.
  constexpr int kRequests = 400;
  size_t sent = 0;
  for (int i = 0; i < kRequests; ++i) {
    first.writeHid(test::tokenInfoRequest());
    auto answer = first.readHidReports();
    ASSERT_TRUE(answer) << "request " << i;
    sent += answer->size();
  }
  size_t kept = 0;
  std::vector<uint8_t> report;
  while (second.readReport(report, 0) > 0) {
    ++kept;
    ASSERT_EQ(report.size(), 64u) << "reports are dropped whole";
    ASSERT_EQ(report[0], 0x02);
  }
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, sent) << "the unread queue is bounded";

  // Read empty, it gets the next answer whole again.
  first.writeHid(test::request(kCloseAllSessions));
  ASSERT_TRUE(first.readHid());
  auto answer = second.readHid();
  ASSERT_TRUE(answer);
  EXPECT_EQ(Message::parse(*answer).u(1), 0u);
}

class SharedU2fDevice : public ::testing::Test {
 protected:
  Simulator sim{{{device("u2fhid")}}};
  HostPort first{kSerial};
  HostPort second{kSerial};
};

TEST_F(SharedU2fDevice, InitAnswersReachEveryOpeningAndEachHostKnowsItsOwnByTheNonce) {
  const std::vector<uint8_t> firstNonce = {1, 1, 1, 1, 1, 1, 1, 1}, secondNonce = {2, 2, 2, 2, 2, 2, 2, 2};
  first.writeU2f(kBroadcast, 0x86, firstNonce);
  second.writeU2f(kBroadcast, 0x86, secondNonce);
  // Each opening gets both answers, in either order: a host takes its own by the nonce.
  std::map<std::vector<uint8_t>, uint32_t> channels[2];
  HostPort* openings[] = {&first, &second};
  for (int o = 0; o < 2; ++o) {
    SCOPED_TRACE("opening " + std::to_string(o));
    for (int i = 0; i < 2; ++i) {
      std::vector<uint8_t> answer;
      ASSERT_EQ(openings[o]->readReport(answer, test::kAnswerTimeoutMs), 64);
      ASSERT_EQ(answer[4], 0x86);
      channels[o][std::vector<uint8_t>(answer.begin() + 7, answer.begin() + 15)] = allocatedChannel(answer);
    }
    std::vector<uint8_t> nothing;
    EXPECT_EQ(openings[o]->readReport(nothing, test::kSilenceMs), 0);
  }
  EXPECT_EQ(channels[0], channels[1]);
  ASSERT_EQ(channels[0].count(firstNonce) + channels[0].count(secondNonce), 2u);
  EXPECT_NE(channels[0][firstNonce], channels[0][secondNonce]) << "channels are allocated device-wide";

  // A host that probes takes its own answer, not one waiting for another.
  auto a = first.probe({3, 3, 3, 3, 3, 3, 3, 3});
  ASSERT_TRUE(a);
  auto b = second.probe({4, 4, 4, 4, 4, 4, 4, 4});
  ASSERT_TRUE(b);
  EXPECT_NE(*a, *b);
}

TEST_F(SharedU2fDevice, AChannelIsTheDevicesNotTheOpenings) {
  auto a = first.probe({3, 3, 3, 3, 3, 3, 3, 3});
  ASSERT_TRUE(a);
  second.writeU2f(*a, 0xC0, test::request(kCloseAllSessions));
  for (HostPort* opening : {&second, &first}) {
    auto frames = opening->readU2fFrames(*a);
    ASSERT_TRUE(frames);
    EXPECT_EQ((*frames)[0][4], 0xC0);
    EXPECT_EQ(Message::parse(test::u2fPayload(*frames)).u(1), 0u);
  }
}

// While the device serves one channel, a request on another is refused at
// once with "channel busy" and not served; the first is answered in the end.
TEST_F(SharedU2fDevice, ARequestOnAnotherChannelWhileOneIsServedIsAnsweredBusy) {
  const struct {
    const char* what;
    HostPort& other;
  } cases[] = {{"another opening", second}, {"the same opening", first}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sim.clearLogs(kSerial);
    auto served = first.probe({4, 4, 4, 4, 4, 4, 4, 4});
    auto other = c.other.probe({5, 5, 5, 5, 5, 5, 5, 5});
    ASSERT_TRUE(served && other);

    sim.delayFunction(kSerial, kTokenInfo, 60000);
    first.writeU2f(*served, 0xC0, test::tokenInfoRequest());
    ASSERT_EQ(sim.requests(kSerial).size(), 1u) << "the device has the first request";
    c.other.writeU2f(*other, 0xC0, test::request(kCloseAllSessions));
    auto refused = c.other.readU2fFrames(*other);
    ASSERT_TRUE(refused) << "answered while the first is still served";
    ASSERT_EQ(refused->size(), 1u);
    EXPECT_EQ((*refused)[0][4], 0xBF);
    EXPECT_EQ((*refused)[0][6], 1);
    EXPECT_EQ((*refused)[0][7], 0x06) << "channel busy";
    EXPECT_EQ(sim.requests(kSerial).size(), 1u) << "not served";

    sim.delayFunction(kSerial, kTokenInfo, 0);
    auto answer = first.readU2fFrames(*served);
    ASSERT_TRUE(answer);
    EXPECT_EQ(Message::parse(test::u2fPayload(*answer)).u(1), 0u);
    const bool apart = &c.other != &first;
    if (apart) {
      EXPECT_TRUE(c.other.readU2fFrames(*served)) << "every opening gets the answer";
    }
    sim.waitUntilIdle(kSerial);

    c.other.writeU2f(*other, 0xC0, test::request(kCloseAllSessions));
    auto later = c.other.readU2fFrames(*other);
    ASSERT_TRUE(later);
    EXPECT_EQ(Message::parse(test::u2fPayload(*later)).u(1), 0u) << "served once the device is free";
    if (apart) {
      EXPECT_TRUE(first.readU2fFrames(*other));
    }
  }
}

TEST_F(SharedU2fDevice, APluggedInAgainDeviceHasForgottenItsChannels) {
  auto a = first.probe({6, 6, 6, 6, 6, 6, 6, 6});
  ASSERT_TRUE(a);
  sim.unplug(kSerial);
  sim.replug(kSerial);
  HostPort fresh(kSerial);
  fresh.writeU2f(*a, 0xC0, test::request(kCloseAllSessions));
  auto refused = fresh.readU2fFrames(*a);
  ASSERT_TRUE(refused);
  EXPECT_EQ((*refused)[0][4], 0xBF);
  EXPECT_EQ((*refused)[0][7], 0x0B) << "invalid channel";
}

// Once nobody has the device open the host stops polling it, and the device
// gives up what it had in hand: a host that closes its only handle and opens
// the device again gets no answer of the old handle's requests, and finds the
// device free.
class Reopening : public ::testing::TestWithParam<const char*> {
 protected:
  bool u2f() const { return std::string(GetParam()) == "u2fhid"; }
  // A token information request that the device holds back, on a handle
  // that is then closed.
  std::optional<uint32_t> requestAndClose() {
    auto host = std::make_unique<test::FramedHost>(kSerial, u2f());
    sim.delayFunction(kSerial, kTokenInfo, 60000);
    host->send(test::tokenInfoRequest());
    EXPECT_EQ(sim.requests(kSerial).size(), 1u) << "the device has the request";
    return host->channel;
  }
  Simulator sim{{{device(GetParam())}}};
};

TEST_P(Reopening, ADeviceThatNobodyHasOpenGivesUpItsRequests) {
  requestAndClose();
  test::FramedHost host(kSerial, u2f());
  host.send(test::request(kCloseAllSessions));
  sim.delayFunction(kSerial, kTokenInfo, 0);

  // The first report after the request starts its own answer (a short one):
  // not the old handle's token information, nor "channel busy".
  std::vector<uint8_t> report;
  ASSERT_EQ(host.port.readReport(report, test::kAnswerTimeoutMs), 64);
  std::vector<uint8_t> message;
  if (u2f()) {
    EXPECT_EQ(std::vector<uint8_t>(report.begin(), report.begin() + 4),
              std::vector<uint8_t>({static_cast<uint8_t>(*host.channel >> 24), static_cast<uint8_t>(*host.channel >> 16),
                                    static_cast<uint8_t>(*host.channel >> 8), static_cast<uint8_t>(*host.channel)}));
    ASSERT_EQ(report[4], 0xC0);
    message.assign(report.begin() + 7, report.begin() + 7 + report[6]);
  } else {
    ASSERT_EQ(report[1], 0x00) << "a first report";
    message.assign(report.begin() + 5, report.begin() + 5 + report[2]);
  }
  Message reply = Message::parse(message);
  EXPECT_EQ(reply.u(1), 0u);
  EXPECT_FALSE(reply.has(8)) << "token information";
  EXPECT_EQ(host.port.readReport(report, test::kSilenceMs), 0);
  EXPECT_EQ(sim.requests(kSerial).size(), 2u);
}

TEST_P(Reopening, WhileAnotherOpeningListensTheDeviceAnswersAClosedHandlesRequestToIt) {
  test::FramedHost listener(kSerial, u2f());
  const std::optional<uint32_t> channel = requestAndClose();
  sim.delayFunction(kSerial, kTokenInfo, 0);
  std::optional<std::vector<uint8_t>> answer;
  if (channel) {
    auto frames = listener.port.readU2fFrames(*channel);
    if (frames) answer = test::u2fPayload(*frames);
  } else {
    answer = listener.port.readHid();
  }
  ASSERT_TRUE(answer);
  EXPECT_TRUE(Message::parse(*answer).has(8)) << "token information";
}

INSTANTIATE_TEST_SUITE_P(BothFramings, Reopening, ::testing::Values("hid", "u2fhid"));

}  // namespace
}  // namespace devsim

// U2FHID vendor framing on the wire: the frames the module writes (read back
// from the simulator's report log) and how it takes the frames a device
// sends (scripted through the simulator).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "device_packets.h"
#include "devices.h"
#include "devsim_client.h"
#include "framed_simulator.h"
#include "p11.h"
#include "vexor_vendor.h"

using testing_support::Bytes;

namespace {

// Two levels are exercised on one simulated device: the raw port functions, where a test writes
// and reads bytes itself, and C_GetTokenInfo, where framing failures surface as return codes and
// log lines. Replies can be scripted only once the channel is known, so those tests first make a
// normal exchange and take the channel from the last logged host frame. The simulator's report log
// and its scripted answers are the shared state, hence the clearing of logs before reports are
// counted.
constexpr unsigned short kVid = 0x0483;
constexpr unsigned short kPid = 0xA2AC;
constexpr uint32_t kGetTokenInfo = 34;
constexpr int kTimeoutMs = 10000;
const char* const kSerial = "1F0000000009";

devsim::DeviceSpec u2fDevice(bool answersProbe = true) {
  devsim::DeviceSpec spec;
  spec.serial = kSerial;
  spec.framing = "u2fhid";
  spec.answersProbe = answersProbe;
  return spec;
}

bool writeBytes(void* port, const Bytes& data) {
  return bWrite(port, reinterpret_cast<const char*>(data.data()), static_cast<unsigned int>(data.size()));
}

// The length goes in as the buffer's capacity and comes back as the bytes read. A false return
// gives nullopt, while a successful read of nothing gives an empty vector, so callers check
// has_value() first.
std::optional<Bytes> readBytes(void* port, unsigned int size) {
  Bytes buffer(size);
  unsigned int length = size;
  if (!bRead(port, reinterpret_cast<char*>(buffer.data()), &length)) return std::nullopt;
  buffer.resize(length);
  return buffer;
}

// A host frame without its leading report id.
Bytes frameOf(const Bytes& report) {
  // EXPECT rather than ASSERT, since gtest's fatal assertions return without a value and this
  // function returns one.
  EXPECT_EQ(report.size(), 65u);
  EXPECT_EQ(report.at(0), 0x00);  // no report id
  return Bytes(report.begin() + 1, report.end());
}

// Closes the port on each way out of a test, including the early return of a failed ASSERT.
// Declare it after the simulator, so that the port closes while the simulator still exists.
struct Port {
  void* handle;
  explicit Port(void* h) : handle(h) {}
  ~Port() { vClosePort(handle); }
};

TEST(U2fHidProbe, InitOnTheBroadcastChannelWithAFreshNonce) {
  devsim::Simulator sim({{u2fDevice()}});
  std::vector<Bytes> nonces;
  for (int opening = 0; opening < 2; ++opening) {
    // Drops the previous opening's probe, so that exactly one report is expected in each round.
    sim.clearLogs(kSerial);
    Port port(pOpenPort(kVid, kPid, kTimeoutMs, nullptr, kSerial));
    ASSERT_NE(port.handle, nullptr);
    const std::vector<Bytes> reports = sim.rawReports(kSerial);
    ASSERT_EQ(reports.size(), 1u);
    const Bytes frame = frameOf(reports[0]);
    // Four channel bytes, the command 0x86 and a two-byte length, high byte first: 8, the size of
    // the nonce in bytes 7 to 14. The remaining 64 - 15 = 49 bytes are filler.
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 7), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x86, 0x00, 0x08}));
    EXPECT_EQ(Bytes(frame.begin() + 15, frame.end()), Bytes(49, 0xEE));
    nonces.emplace_back(frame.begin() + 7, frame.begin() + 15);
  }
  EXPECT_NE(nonces[0], nonces[1]);
}

TEST(U2fHidProbe, DeviceThatDoesNotAnswerIsDrivenWithHidReports) {
  devsim::Simulator sim({{u2fDevice(false)}});
  Port port(pOpenPort(kVid, kPid, kTimeoutMs, nullptr, kSerial));
  ASSERT_NE(port.handle, nullptr);
  ASSERT_TRUE(writeBytes(port.handle, testing_support::bytesOf("abc")));

  // The log is not cleared after opening, so it holds the probe first and then the write in the
  // other framing.
  const std::vector<Bytes> reports = sim.rawReports(kSerial);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(frameOf(reports[0]).at(4), 0x86);  // the unanswered probe
  Bytes expected(63, 0x00);                     // report id 1, first packet, 24-bit length 3
  expected[0] = 0x01;
  expected[1] = 0x03;
  // The length takes indexes 2 to 4, low byte first, so 3 and 4 stay zero and the text starts at
  // 5.
  expected[2] = 0x03;
  expected[5] = 'a';
  expected[6] = 'b';
  expected[7] = 'c';
  EXPECT_EQ(reports[1], expected);
}

// An open U2FHID port whose channel is known from a first exchange.
class U2fHidPort : public ::testing::Test {
 protected:
  // Reading the reply matters as much as writing the request: it leaves no answer pending that a
  // test's first read could pick up. The log is cleared last, after the channel has been taken
  // from it.
  void SetUp() override {
    port = pOpenPort(kVid, kPid, kTimeoutMs, nullptr, kSerial);
    ASSERT_NE(port, nullptr);
    ASSERT_TRUE(writeBytes(port, testing_support::functionRequest(kGetTokenInfo)));
    ASSERT_TRUE(readBytes(port, 2048).has_value());
    channel = testing_support::channelOfHostFrame(sim.rawReports(kSerial).back());
    sim.clearLogs(kSerial);
  }
  // gtest calls this even when SetUp failed, so the port may be null here.
  void TearDown() override { vClosePort(port); }

  devsim::Simulator sim{{{u2fDevice()}}};
  void* port = nullptr;
  uint32_t channel = 0;
};

TEST_F(U2fHidPort, MessagesAreSplitIntoInitialisationAndContinuationFrames) {
  EXPECT_NE(channel, 0xFFFFFFFFu);
  struct Case {
    size_t length;
    size_t frames;
    uint8_t lastSequence;  // of the last continuation frame
    size_t lastData;       // data bytes in the last frame
  };
  // An initialisation frame carries 57 bytes, a continuation 59. For 2048, 1991 bytes remain after
  // the first frame: 33 full continuations and one of 44 bytes, 35 frames in all with sequences 0
  // to 33. The longest message, 57 + 128 * 59 = 7609, ends on sequence 127.
  const Case cases[] = {
      {0, 1, 0, 0}, {57, 1, 0, 57}, {58, 2, 0, 1}, {2048, 35, 33, 44}, {7609, 129, 127, 59},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    sim.clearLogs(kSerial);
    const Bytes message = testing_support::pattern(c.length);
    ASSERT_TRUE(writeBytes(port, message));
    std::vector<Bytes> frames;
    for (const Bytes& report : sim.rawReports(kSerial)) frames.push_back(frameOf(report));
    ASSERT_EQ(frames.size(), c.frames);
    EXPECT_EQ(frames, testing_support::u2fMessage(channel, message));
    // Its answer read, nothing is owed: the next write goes out alone.
    readBytes(port, 2048);

    // The same facts, read off the bytes.
    const Bytes& first = frames.front();
    EXPECT_EQ(first.at(4), 0xC0);
    EXPECT_EQ(first.at(5) * 256 + first.at(6), static_cast<int>(c.length));
    const Bytes& last = frames.back();
    // The header is 7 bytes in an initialisation frame (channel, command, length) and 5 in a
    // continuation (channel, sequence).
    const size_t dataStart = frames.size() == 1 ? 7 : 5;
    if (frames.size() > 1) {
      EXPECT_EQ(last.at(4), c.lastSequence);
    }
    EXPECT_EQ(Bytes(last.begin() + dataStart + c.lastData, last.end()), Bytes(64 - dataStart - c.lastData, 0xEE));
  }
}

TEST_F(U2fHidPort, ReplyFramesOfOtherChannelsAndStrayContinuationsAreSkipped) {
  struct Case {
    const char* what;
    std::vector<Bytes> frames;
    Bytes expected;
  };
  const Bytes hello = testing_support::bytesOf("hello");
  // Three bytes more than an initialisation frame holds, so this message needs one continuation.
  const Bytes sixty = testing_support::pattern(60);
  // Flipping the lowest bit of the channel gives a number sure to differ from it. In the restarted
  // message the first 57 bytes use another seed, so any left over from the abandoned start would
  // show in the comparison.
  const std::vector<Case> cases = {
      {"continuation of this channel first",
       {testing_support::u2fContinuationFrame(channel, 0, testing_support::pattern(59)),
        testing_support::u2fInitFrame(channel, 0xC0, 5, hello)},
       hello},
      {"message on another channel first",
       {testing_support::u2fInitFrame(channel ^ 1, 0xC0, 5, testing_support::bytesOf("other")),
        testing_support::u2fInitFrame(channel, 0xC0, 5, hello)},
       hello},
      {"continuation of another channel inside the message",
       {testing_support::u2fInitFrame(channel, 0xC0, 60, Bytes(sixty.begin(), sixty.begin() + 57)),
        testing_support::u2fContinuationFrame(channel ^ 1, 0, testing_support::pattern(59, 99)),
        testing_support::u2fContinuationFrame(channel, 0, Bytes(sixty.begin() + 57, sixty.end()))},
       sixty},
      {"message begun again inside the message",
       {testing_support::u2fInitFrame(channel, 0xC0, 100, testing_support::pattern(57, 7)),
        testing_support::u2fInitFrame(channel, 0xC0, 60, Bytes(sixty.begin(), sixty.begin() + 57)),
        testing_support::u2fContinuationFrame(channel, 0, Bytes(sixty.begin() + 57, sixty.end()))},
       sixty},
      {"empty message", {testing_support::u2fInitFrame(channel, 0xC0, 0, {})}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Must precede the write, because the scripted frames answer the next request.
    sim.answerNextWithReports(kSerial, c.frames);
    ASSERT_TRUE(writeBytes(port, testing_support::functionRequest(kGetTokenInfo)));
    const auto reply = readBytes(port, 2048);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(*reply, c.expected);
  }
}

// Replies that break the framing fail the call that waited for them; the
// module log names the reason and the next call works again.
struct BrokenReply {
  const char* name;
  // A function, because the frames need the channel, which is known only once the test has talked
  // to the device. Lambdas without captures convert to this pointer.
  std::vector<Bytes> (*frames)(uint32_t channel);
  const char* logLine;
};

// gtest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const BrokenReply& c, std::ostream* out) { *out << c.name; }

class U2fHidBrokenReply : public ::testing::TestWithParam<BrokenReply> {};

TEST_P(U2fHidBrokenReply, FailsTheCallWithTheFramingResultInTheLog) {
  testing_support::FramedSimulator device(testing_support::Framing::U2fHid, u2fDevice(),
                                          {{"logging", {{"loglevel", 30}, {"logfile", "module.log"}}}});
  testing_support::Initialized init;
  CK_TOKEN_INFO info;
  // A normal call first, so that the log holds a frame on the channel the module uses.
  ASSERT_EQ(C_GetTokenInfo(0, &info), CKR_OK);
  const uint32_t channel = testing_support::channelOfHostFrame(device.sim().rawReports(kSerial).back());

  device.sim().answerNextWithReports(kSerial, GetParam().frames(channel));
  EXPECT_EQ(C_GetTokenInfo(0, &info), CKR_FUNCTION_FAILED);
  EXPECT_NE(device.dir().read("module.log").find(GetParam().logLine), std::string::npos)
      << device.dir().read("module.log");

  // Nothing is scripted now, so the simulator answers normally; the right serial shows that no
  // remains of the broken reply were taken for this one.
  ASSERT_EQ(C_GetTokenInfo(0, &info), CKR_OK);
  EXPECT_EQ(testing_support::field(info.serialNumber), testing_support::padded(kSerial, 16));
}

INSTANTIATE_TEST_SUITE_P(
    Replies, U2fHidBrokenReply,
    ::testing::Values(
        BrokenReply{"SequenceGap",
                    [](uint32_t channel) {
                      // 57 + 43 bytes make up the announced 100, so only the sequence number is
                      // wrong: 1 where the first continuation must have 0.
                      return std::vector<Bytes>{
                          testing_support::u2fInitFrame(channel, 0xC0, 100, testing_support::pattern(57)),
                          testing_support::u2fContinuationFrame(channel, 1, testing_support::pattern(43))};
                    },
                    "hid transport received error -4"},
        // Any error but "busy" (6), which the next test has.
        BrokenReply{"ErrorFrame",
                    [](uint32_t channel) {
                      // The single data byte is the error code; 0x0B is 11, which the log shows
                      // negated.
                      return std::vector<Bytes>{testing_support::u2fInitFrame(channel, 0xBF, 1, {0x0B})};
                    },
                    "hid transport received error -11"}),
    [](const ::testing::TestParamInfo<BrokenReply>& info) { return std::string(info.param.name); });

// A device busy with another channel's request answers ERROR 6 and has not
// taken the request: it is sent again, a moment later, and answered then.
TEST(U2fHidBusy, TheRequestIsSentAgainUntilTheDeviceTakesIt) {
  testing_support::FramedSimulator device(testing_support::Framing::U2fHid, u2fDevice(),
                                          {{"logging", {{"loglevel", 20}, {"logfile", "module.log"}}}});
  testing_support::Initialized init;
  CK_TOKEN_INFO info;
  ASSERT_EQ(C_GetTokenInfo(0, &info), CKR_OK);
  const uint32_t channel = testing_support::channelOfHostFrame(device.sim().rawReports(kSerial).back());
  // Leaves only the requests of the second call to be counted below.
  device.sim().clearLogs(kSerial);

  // Only one busy answer is scripted, so the repeated request gets the normal reply. The caller
  // sees just CKR_OK; the two logged requests and the log line reveal the repeat.
  device.sim().answerNextWithReports(kSerial, {testing_support::u2fInitFrame(channel, 0xBF, 1, {0x06})});
  ASSERT_EQ(C_GetTokenInfo(0, &info), CKR_OK);
  EXPECT_EQ(testing_support::field(info.serialNumber), testing_support::padded(kSerial, 16));
  EXPECT_EQ(testing_support::requestsOf(device.sim(), kSerial, kGetTokenInfo).size(), 2u);
  EXPECT_NE(device.dir().read("module.log").find("device busy with another channel"), std::string::npos)
      << device.dir().read("module.log");
}

}  // namespace

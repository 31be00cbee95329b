// The raw port shares its device with every other program, as the module's
// own exchanges do: a write takes the device's lock and holds it until the
// read has the answer, so that the port never reads another program's
// answer, nor another program the port's.
#include <gtest/gtest.h>

#include <future>

#include "framed_simulator.h"
#include "peer.h"
#include "proto_message.h"
#include "test_framing.h"
#include "vexor.pb.h"
#include "vexor_vendor.h"

namespace {

using namespace device_testing;

constexpr int kPortTimeoutMs = 12000;
constexpr int kExchanges = 500;

TEST(RawPort, BesideAnotherProgramGetsOnlyItsOwnAnswers) {
  if (testing_support::testFraming() == testing_support::Framing::Tls)
    GTEST_SKIP() << "the raw port reaches USB devices only";
  testing_support::FramedSimulator rig(testing_support::testFraming());
  Peer other;
  ASSERT_TRUE(other.bLogIn(rig.sim().userPin()));
  const devsim::DeviceSpec device = testing_support::defaultDevice();
  void* port = pOpenPort(device.vid, device.pid, kPortTimeoutMs, nullptr, device.serial.c_str());
  ASSERT_NE(port, nullptr);

  // The other program asks for random numbers meanwhile, whose answers
  // are bytes in the same field as many an answer of the port's; the port
  // asks for the token information until the other is done.
  auto drawn = std::async(std::launch::async, [&] { return other.askAll({"random 20000"}); });
  const char tokenInfo[] = {0x08, static_cast<char>(FN_GET_TOKEN_INFO)};
  int exchanges = 0, foreign = 0, failed = 0;
  while (exchanges < kExchanges || drawn.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    ++exchanges;
    std::vector<uint8_t> answer(2048);
    unsigned int length = answer.size();
    if (!bWrite(port, tokenInfo, sizeof tokenInfo) ||
        !bRead(port, reinterpret_cast<char*>(answer.data()), &length) || length == 0) {
      ++failed;
      continue;
    }
    answer.resize(length);
    try {
      if (!devsim::Message::parse(answer).has(8)) ++foreign;  // no token information
    } catch (const std::exception&) {
      ++foreign;
    }
  }
  vClosePort(port);
  EXPECT_EQ(foreign, 0) << "of " << exchanges;
  EXPECT_EQ(failed, 0) << "of " << exchanges;

  const std::vector<std::string> answers = drawn.get();
  ASSERT_EQ(answers.size(), 1u);
  const WorkDone done = Peer::parseDone(answers[0]);
  EXPECT_EQ(done.failed, 0) << answers[0];
  EXPECT_EQ(done.rounds, 20000) << answers[0];
}

}  // namespace

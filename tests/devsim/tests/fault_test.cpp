// Each injected fault, as the host observes it, in both framings.
#include <gtest/gtest.h>
#include <p11-kit/pkcs11.h>

#include <chrono>

#include "host_port.h"

namespace devsim {
namespace {

using test::HostPort;

constexpr const char* kSerial = "00000000FA17";

struct Host : test::FramedHost {
  explicit Host(bool u2f) : FramedHost(kSerial, u2f) {}
};

// Field 1 is the function code in a request and the return value in a reply. Field 8 holds the
// session flags here, and the reply gives the session handle in field 2.
std::vector<uint8_t> openSession() {
  return ProtoWriter().varint(1, 11).varint(8, CKF_SERIAL_SESSION | CKF_RW_SESSION).data();
}

// The parameter is the framing's name. Every test runs once per framing, with a new simulator and
// a new connection, so faults and recorded requests do not carry over.
class Faults : public ::testing::TestWithParam<const char*> {
 protected:
  static SimulatorOptions options() {
    DeviceSpec d;
    d.serial = kSerial;
    d.framing = GetParam();
    return {{d}};
  }
  bool u2f() const { return std::string(GetParam()) == "u2fhid"; }
  Simulator sim{options()};
  // Declared after sim: the device must exist before the host opens it, and the host is closed
  // before the simulator goes away.
  Host host{u2f()};
};

TEST_P(Faults, NoAnswerLeavesTheRequestUnansweredButCarriedOut) {
  host.send(openSession());
  auto opened = host.receive();
  ASSERT_TRUE(opened);
  std::vector<uint8_t> login = ProtoWriter()
                                   .varint(1, 13)
                                   .varint(2, Message::parse(*opened).u(2))
                                   .bytes(4, sim.userPin())
                                   .varint(8, CKU_USER)
                                   .data();
  // Injected only after the session is open, so that the login is the request it hits.
  sim.injectFault(kSerial, Fault::NoAnswer);
  host.send(login);
  EXPECT_FALSE(host.receive(test::kSilenceMs));
  // The opening and the login, counted although the login got no answer.
  ASSERT_EQ(sim.requests(kSerial).size(), 2u) << "the request reached the device";
  // Only one request was hit: the next is answered, and finds the user logged in.
  host.send(login);
  auto reply = host.receive();
  ASSERT_TRUE(reply);
  // The proof that the unanswered login was carried out: had it been dropped, this one would
  // succeed with CKR_OK.
  EXPECT_EQ(Message::parse(*reply).u(1), CKR_USER_ALREADY_LOGGED_IN);
}

TEST_P(Faults, CountCoversThatManyRequests) {
  // Two requests use up the count, so the third is answered again.
  sim.injectFault(kSerial, Fault::NoAnswer, 2);
  for (int i = 0; i < 2; ++i) {
    host.send(test::tokenInfoRequest());
    EXPECT_FALSE(host.receive(test::kSilenceMs)) << "request " << i;
  }
  host.send(test::tokenInfoRequest());
  EXPECT_TRUE(host.receive());
}

// How long the answer to a request took, from its sending; nullopt without one.
std::optional<std::chrono::milliseconds> answerTime(Host& host, const std::vector<uint8_t>& request) {
  // Taken before the send, so that the time measured contains the device's whole delay. A slow
  // machine can only lengthen it, which is why the tests check a lower bound and no upper one.
  const auto sent = std::chrono::steady_clock::now();
  host.send(request);
  auto reply = host.receive();
  // Handed to the caller to assert on, since the ASSERT macros work only in functions that return
  // void.
  if (!reply) return std::nullopt;
  EXPECT_EQ(Message::parse(*reply).u(1), 0u);
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
}

TEST_P(Faults, LateAnswerComesAfterTheDelay) {
  sim.injectFault(kSerial, Fault::LateAnswer, 1, 1500);
  auto took = answerTime(host, test::tokenInfoRequest());
  ASSERT_TRUE(took);
  EXPECT_GE(took->count(), 1500) << "not before the delay";
}

TEST_P(Faults, DelayedFunctionsAnswerLateEveryTime) {
  // 34 is the code that tokenInfoRequest() sends. Unlike an injected fault, the delay has no count
  // to use up, so both rounds must be late.
  sim.delayFunction(kSerial, 34, 1500);
  for (int i = 0; i < 2; ++i) {
    auto took = answerTime(host, test::tokenInfoRequest());
    ASSERT_TRUE(took);
    EXPECT_GE(took->count(), 1500) << "not before the delay";
  }
  host.send(test::request(14));
  EXPECT_TRUE(host.receive(test::kAnswerTimeoutMs)) << "other codes are not delayed";
  // A delay of 0 is accepted, and requests with this code are still answered after it.
  sim.delayFunction(kSerial, 34, 0);
  host.send(test::tokenInfoRequest());
  EXPECT_TRUE(host.receive());
}

TEST_P(Faults, DisconnectSendsPartOfTheReplyAndDropsTheConnection) {
  sim.injectFault(kSerial, Fault::Disconnect);
  host.send(test::tokenInfoRequest());
  std::vector<uint8_t> report;
  int firstPart = 0;
  int n;
  while ((n = host.port.readReport(report, test::kAnswerTimeoutMs)) > 0) ++firstPart;
  // readReport gives the number of bytes, 0 when the time runs out and -1 once the connection is
  // gone. The loop must end with -1: a 0 would mean that the device had merely fallen silent.
  EXPECT_EQ(n, -1);
  EXPECT_GE(firstPart, 1);
  // One or two of the three reports, so the host is left with an unfinished reply.
  EXPECT_LT(firstPart, 3) << "a token information reply needs three";
  std::vector<uint8_t> packet(63, 0);
  packet[0] = 1;
  // The dropped handle refuses writes as well as reads.
  EXPECT_EQ(hid_write(host.port.handle(), packet.data(), packet.size()), -1);
  // The device itself stays plugged.
  Host again(u2f());
  // A new connection is answered normally, so the fault hit one connection and its count is used
  // up.
  again.send(test::tokenInfoRequest());
  EXPECT_TRUE(again.receive());
}

TEST_P(Faults, GarbageIsNoMessage) {
  sim.injectFault(kSerial, Fault::Garbage);
  host.send(test::tokenInfoRequest());
  auto reply = host.receive();
  ASSERT_TRUE(reply);
  // The framing is intact, so a message arrives; only its content cannot be parsed.
  EXPECT_FALSE(reply->empty());
  EXPECT_THROW(Message::parse(*reply), std::runtime_error);
}

TEST_P(Faults, MissingRvKeepsTheOtherFields) {
  sim.injectFault(kSerial, Fault::MissingRv);
  host.send(test::tokenInfoRequest());
  auto reply = host.receive();
  ASSERT_TRUE(reply);
  Message m = Message::parse(*reply);
  EXPECT_FALSE(m.has(1));
  // The token information, which must survive the loss of field 1.
  EXPECT_TRUE(m.has(8));

  sim.injectFault(kSerial, Fault::MissingRv);
  host.send(test::request(14));  // a reply of nothing but rv
  reply = host.receive();
  ASSERT_TRUE(reply);
  // Without rv nothing of this reply would be left, yet the host must still get a message with
  // something in it, not an empty one or silence.
  EXPECT_FALSE(reply->empty());
  EXPECT_FALSE(Message::parse(*reply).has(1));
}

TEST_P(Faults, OverlongFieldMakesTheLabel33Bytes) {
  sim.injectFault(kSerial, Fault::OverlongField);
  host.send(test::tokenInfoRequest());
  auto reply = host.receive();
  ASSERT_TRUE(reply);
  Message info = Message::parse(*reply).sub(8);
  // The label is a blank-padded field of 32 bytes, so 33 is one too many. The next field keeps its
  // 32, which shows that just one field is made longer.
  EXPECT_EQ(info.bytes(1).size(), 33u);
  EXPECT_EQ(info.bytes(2).size(), 32u);
}

TEST_P(Faults, OverlongFieldOverrunsTheAskedOutputLength) {
  host.send(openSession());
  auto opened = host.receive();
  ASSERT_TRUE(opened);
  uint64_t session = Message::parse(*opened).u(2);
  sim.injectFault(kSerial, Fault::OverlongField);
  // Code 42 asks for random bytes, with the number wanted in field 11; they come back in field 3.
  // The fault adds one: 16 asked, 17 given.
  host.send(ProtoWriter().varint(1, 42).varint(2, session).varint(11, 16).data());
  auto reply = host.receive();
  ASSERT_TRUE(reply);
  EXPECT_EQ(Message::parse(*reply).bytes(3).size(), 17u);
}

TEST_P(Faults, ShortRandomGivesFewerBytesThanAsked) {
  host.send(openSession());
  auto opened = host.receive();
  ASSERT_TRUE(opened);
  std::vector<uint8_t> random = ProtoWriter().varint(1, 42).varint(2, Message::parse(*opened).u(2)).varint(11, 32).data();

  // First without a fault, to show that the device gives all 32 bytes when nothing interferes.
  host.send(random);
  auto full = host.receive();
  ASSERT_TRUE(full);
  EXPECT_EQ(Message::parse(*full).bytes(3).size(), 32u);

  sim.injectFault(kSerial, Fault::ShortRandom);
  host.send(random);
  auto reply = host.receive();
  ASSERT_TRUE(reply);
  Message m = Message::parse(*reply);
  // The reply still claims success, so only the length of the data tells the host that bytes are
  // missing.
  EXPECT_EQ(m.u(1), 0u);
  EXPECT_LT(m.bytes(3).size(), 32u);
}

// The parts make one whole answer, the second only after the pause. (When
// the first part arrives depends on the machine's speed; that it comes
// first, and that a host must not give up in between, the module's tests
// show.)
TEST_P(Faults, SplitReplyPausesBetweenTwoParts) {
  sim.injectFault(kSerial, Fault::SplitReply, 1, 1500);
  // answerTime also checks that the joined parts parse and report success; a lost or doubled part
  // would not pass as one answer.
  auto took = answerTime(host, test::tokenInfoRequest());
  ASSERT_TRUE(took) << "the parts make one answer";
  EXPECT_GE(took->count(), 1500) << "the rest follows the pause";
}

// The copy comes whole, after the answer and on its own: nothing of it
// waits behind the answer when the host reads that.
TEST_P(Faults, AnswerTwiceApartSendsTheCopyAfterThePause) {
  sim.injectFault(kSerial, Fault::AnswerTwiceApart, 1, 1500);
  const auto sent = std::chrono::steady_clock::now();
  host.send(test::tokenInfoRequest());
  auto answer = host.receive();
  ASSERT_TRUE(answer);
  // Nothing is sent in between, so this message can only be the copy.
  auto copy = host.receive();
  ASSERT_TRUE(copy) << "the copy comes";
  // Measured from the sending. The pause starts later than that, so the bound holds however long
  // the first answer took.
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent).count(),
            1500)
      << "not before the pause";
  EXPECT_EQ(*copy, *answer);
  EXPECT_FALSE(host.receive(test::kSilenceMs)) << "one copy only";
}

TEST_P(Faults, RawReportsReplaceTheNextAnswer) {
  std::vector<uint8_t> odd(64, 0);
  odd[0] = 0x01;  // a report id the host does not expect
  std::vector<uint8_t> shortReport = {0x02, 0x00};
  // These reports bypass the framing, so they are read one by one with readReport, not as a
  // message: 64 bytes, then 2, each with its length unchanged.
  sim.answerNextWithReports(kSerial, {odd, shortReport});
  host.send(test::tokenInfoRequest());
  std::vector<uint8_t> report;
  ASSERT_EQ(host.port.readReport(report, test::kAnswerTimeoutMs), 64);
  EXPECT_EQ(report, odd);
  ASSERT_EQ(host.port.readReport(report, test::kAnswerTimeoutMs), 2);
  EXPECT_EQ(report, shortReport);
  // 0 is the timeout: the real answer does not follow the raw reports.
  EXPECT_EQ(host.port.readReport(report, test::kSilenceMs), 0);

  host.send(test::tokenInfoRequest());
  EXPECT_TRUE(host.receive()) << "only the next request";
}

TEST_P(Faults, UnknownFaultNamesAreRefused) {
  EXPECT_THROW(sim.command("fault " + std::string(kSerial) + " melt"), std::runtime_error);
  // A known name with a count of 0 is refused too, as such a fault would hit no request.
  EXPECT_THROW(sim.command("fault " + std::string(kSerial) + " garbage 0"), std::runtime_error);
}

// The strings go unchanged into the device's framing, and u2f() compares against the second, so
// the host and the device agree on it.
INSTANTIATE_TEST_SUITE_P(BothFramings, Faults, ::testing::Values("hid", "u2fhid"));

}  // namespace
}  // namespace devsim

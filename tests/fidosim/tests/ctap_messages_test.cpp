// CTAP messages sent to a key by hand: the key's own checks, which libfido2's
// requests never reach.
#include <gtest/gtest.h>

#include "fido_key.h"
#include "fidosim.h"
#include "pin_platform.h"

namespace fidosim_testing {
namespace {

// The keys live as long as the process, so without "clear" a PIN or setting from one test would
// reach the next. "keys=1" follows it because "clear" also resets the number of keys.
class FidosimMessages : public ::testing::Test {
 protected:
  void SetUp() override { control({"clear", "keys=1"}); }
};

TEST_F(FidosimMessages, InitEchoesTheNonceWithTheConfiguredBytes) {
  control({"protocol=1", "capabilities=0x0d"});
  const TBytes nonce = {1, 2, 3, 4, 5, 6, 7, 8};
  unsigned char reply[64];
  // 0x86 is INIT with the frame bit, which the key ignores. The 17 bytes are the nonce (0 to 7),
  // channel (8 to 11), protocol (12), version (13 to 15) and capabilities (16).
  int iLength = fidosim_transact(0, 0x86, nonce.data(), nonce.size(), reply, sizeof reply);
  ASSERT_EQ(iLength, 17);
  EXPECT_EQ(TBytes(reply, reply + 8), nonce);
  EXPECT_NE(TBytes(reply + 8, reply + 12), TBytes(4, 0xFF)) << "the broadcast channel";
  EXPECT_EQ(reply[12], 1);
  EXPECT_EQ(reply[16], 0x0d);
  EXPECT_EQ(fidosim_transact(0, 0x06, nonce.data(), 7, reply, sizeof reply), -1) << "a short nonce";
}

// Only key 0 is attached. Its answer is longer than 1 because CBOR follows the status byte, and
// the same request with room for 4 bytes fails rather than being cut short.
TEST_F(FidosimMessages, KeysThatAreNotAttachedDoNotAnswer) {
  unsigned char reply[64];
  const unsigned char getInfo = 0x04;
  EXPECT_GT(fidosim_transact(0, 0x10, &getInfo, 1, reply, sizeof reply), 1);
  EXPECT_EQ(fidosim_transact(1, 0x10, &getInfo, 1, reply, sizeof reply), -1);
  EXPECT_EQ(fidosim_transact(0, 0x10, &getInfo, 1, reply, 4), -1) << "an answer larger than the buffer";
  EXPECT_EQ(fidosim_transact(0, 0x11, nullptr, 0, reply, sizeof reply), -1) << "cancel has no answer";
}

// Each message is the ClientPIN command byte 0x06 and hand-written CBOR, apart from the first two.
// In {0x06, 0xA2, 0x01} the map announces two pairs but ends after the first key; in the protocol
// 2 case the CBOR is sound and only the value is refused.
TEST_F(FidosimMessages, MalformedRequestsGetTheirStatus) {
  struct {
    const char* pWhat;
    TBytes message;
    uint8_t u8Status;
  } const cases[] = {
      {"no command byte", {}, 0x03},
      {"an unknown command", {0x01, 0xA0}, 0x01},
      {"truncated CBOR", {0x06, 0xA2, 0x01}, 0x12},
      {"trailing bytes", {0x06, 0xA0, 0x00}, 0x12},
      {"not a map", {0x06, 0x80}, 0x11},
      {"a text key", {0x06, 0xA1, 0x61, 'a', 0x01}, 0x11},
      {"a text protocol", {0x06, 0xA2, 0x01, 0x61, '1', 0x02, 0x01}, 0x11},
      {"no sub-command", {0x06, 0xA1, 0x01, 0x01}, 0x14},
      {"protocol 2", {0x06, 0xA2, 0x01, 0x02, 0x02, 0x01}, 0x02},
      {"sub-command 9", {0x06, 0xA2, 0x01, 0x01, 0x02, 0x09}, 0x3E},
      {"setPIN without fields", {0x06, 0xA2, 0x01, 0x01, 0x02, 0x03}, 0x14},
  };
  for (const auto& c : cases) {
    TBytes answer = ctap(0, c.message);
    // An error is the status byte alone, with no CBOR after it.
    ASSERT_EQ(answer.size(), 1u) << c.pWhat;
    EXPECT_EQ(answer[0], c.u8Status) << c.pWhat;
  }
}

// The PIN ends at the first zero byte, so 63 digits and one zero just fill 64 bytes, while 64
// digits leave no room for the zero. Both ends of the range are tried: 3 and 4 bytes, 63 and 64.
TEST_F(FidosimMessages, NewPinMustBeFourToSixtyThreeBytes) {
  struct {
    TBytes paddedPin;
    uint8_t u8Status;
  } const cases[] = {
      {CPinPlatform::padded("123"), 0x37},
      {CPinPlatform::padded(""), 0x37},
      {TBytes(64, '7'), 0x37},  // no terminating zero: 64 bytes
      {CPinPlatform::padded(std::string(80, '7'), 96), 0x37},
      {CPinPlatform::padded("1234"), 0x00},
      {CPinPlatform::padded(std::string(63, '7')), 0x00},
  };
  for (const auto& c : cases) {
    // Starts each case without a PIN; after a successful one the next setPIN would be refused with
    // 0x33 whatever its length.
    control({"clear", "keys=1"});
    CPinPlatform platform;
    ASSERT_FALSE(platform.agree().empty());
    EXPECT_EQ(platform.setPin(c.paddedPin), c.u8Status) << c.paddedPin.size();
    EXPECT_EQ(hasPin(), c.u8Status == 0x00);
  }
}

// The refused attempt must leave no PIN behind, and the same platform can then set one without a
// new agreement. Once a PIN is set, even a correctly authenticated setPIN gets 0x33.
TEST_F(FidosimMessages, WrongPinAuthIsRefused) {
  CPinPlatform platform;
  ASSERT_FALSE(platform.agree().empty());
  EXPECT_EQ(platform.setPin(CPinPlatform::padded("1234"), false), 0x33);
  EXPECT_FALSE(hasPin());
  EXPECT_EQ(platform.setPin(CPinPlatform::padded("1234")), 0x00);
  EXPECT_EQ(platform.setPin(CPinPlatform::padded("5678")), 0x33) << "a PIN is set";
}

TEST_F(FidosimMessages, PinAuthFromAnotherKeyAgreementIsRefused) {
  CPinPlatform first, second;
  ASSERT_FALSE(first.agree().empty());
  // A replug keeps the authenticator but ends its key agreement, so first holds a secret for a key
  // that is gone. "clear" would not do here, as it also detaches the key.
  control({"replug"});
  ASSERT_FALSE(second.agree().empty());
  EXPECT_EQ(first.setPin(CPinPlatform::padded("1234")), 0x33);
  EXPECT_EQ(second.setPin(CPinPlatform::padded("1234")), 0x00);
}

// The public point serves as the mark of the key pair: equal points mean no renewal. Setting and
// changing the PIN keep it, and one wrong PIN (0x31) replaces it. The right PIN then fails with
// 0x33 until the platform agrees again.
TEST_F(FidosimMessages, WrongPinRenewsTheKeyAgreement) {
  CPinPlatform platform;
  TBytes before = platform.agree();
  ASSERT_FALSE(before.empty());
  ASSERT_EQ(platform.setPin(CPinPlatform::padded("1234")), 0x00);
  EXPECT_EQ(platform.agree(), before) << "kept while nothing failed";
  EXPECT_EQ(platform.changePin("1234", CPinPlatform::padded("5678")), 0x00);
  EXPECT_EQ(platform.agree(), before);
  EXPECT_EQ(platform.changePin("0000", CPinPlatform::padded("9999")), 0x31);
  EXPECT_EQ(platform.changePin("5678", CPinPlatform::padded("9999")), 0x33) << "the old secret is of no use";
  TBytes after = platform.agree();
  EXPECT_NE(after, before);
  EXPECT_EQ(platform.changePin("5678", CPinPlatform::padded("9999")), 0x00);
  // Shows that the last change took effect, and not the two refused ones, which carried the same
  // new PIN.
  EXPECT_EQ(provePin("9999"), FIDO_OK);
}

// First a setPIN without any key agreement, which counts as a missing parameter, then one whose
// coordinates have the right length but form no point of the curve.
TEST_F(FidosimMessages, KeyAgreementOffTheCurveIsRefused) {
  CPinPlatform platform;
  ASSERT_FALSE(platform.agree().empty());
  TPinRequest request;
  request.iSubCommand = 3;
  request.bKeyAgreement = false;
  request.pinAuth = TBytes(16, 1);
  request.newPinEnc = TBytes(64, 2);
  EXPECT_EQ(platform.send(request), 0x14) << "no key agreement";
  // A map of five pairs: protocol 1, sub-command 3, then the COSE key, in which 0x21 and 0x22 are
  // the labels -2 and -3 and 0x58 0x20 starts 32 bytes.
  TBytes offCurve = {0x06, 0xA5, 0x01, 0x01, 0x02, 0x03, 0x03, 0xA2, 0x21, 0x58, 0x20};
  offCurve.insert(offCurve.end(), 32, 0x01);
  offCurve.insert(offCurve.end(), {0x22, 0x58, 0x20});
  offCurve.insert(offCurve.end(), 32, 0x02);
  // pinAuth of 16 bytes and the new PIN of 64 have the usual lengths, so that 0x02 is not owed to
  // a missing or short field.
  offCurve.insert(offCurve.end(), {0x04, 0x50});
  offCurve.insert(offCurve.end(), 16, 0x03);
  offCurve.insert(offCurve.end(), {0x05, 0x58, 0x40});
  offCurve.insert(offCurve.end(), 64, 0x04);
  TBytes answer = ctap(0, offCurve);
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_EQ(answer[0], 0x02);
}

}  // namespace
}  // namespace fidosim_testing

// Setting, changing and guessing PINs through libfido2, which does the host's
// side of the key agreement and the PIN encryption.
#include <gtest/gtest.h>

#include "fido_key.h"
#include "fidosim.h"

namespace fidosim_testing {
namespace {

class FidosimPin : public ::testing::Test {
 protected:
  void SetUp() override { control({"clear", "keys=1"}); }
};

TEST_F(FidosimPin, SetPinThenLibfido2ProvesIt) {
  EXPECT_FALSE(hasPin());
  ASSERT_EQ(setPin("1234"), FIDO_OK);
  EXPECT_TRUE(hasPin());
  EXPECT_EQ(pinRetries(), 8);
  EXPECT_EQ(provePin("1234"), FIDO_OK);
  EXPECT_EQ(provePin("4321"), FIDO_ERR_PIN_INVALID);
}

TEST_F(FidosimPin, SetPinOverAnExistingPinIsRefused) {
  ASSERT_EQ(setPin("1234"), FIDO_OK);
  EXPECT_EQ(setPin("5678"), FIDO_ERR_PIN_AUTH_INVALID);
  EXPECT_EQ(provePin("1234"), FIDO_OK);
}

TEST_F(FidosimPin, ChangePinNeedsTheCurrentOne) {
  ASSERT_EQ(setPin("1234"), FIDO_OK);
  ASSERT_EQ(setPin("new pin", "1234"), FIDO_OK);
  EXPECT_EQ(provePin("new pin"), FIDO_OK);
  EXPECT_EQ(setPin("other", "1234"), FIDO_ERR_PIN_INVALID);
  EXPECT_EQ(pinRetries(), 7);
  EXPECT_EQ(provePin("new pin"), FIDO_OK);
  EXPECT_EQ(pinRetries(), 8);
}

TEST_F(FidosimPin, ChangeWithoutPinIsRefused) {
  EXPECT_EQ(setPin("5678", "1234"), FIDO_ERR_PIN_NOT_SET);
  EXPECT_FALSE(hasPin());
}

// Three wrong PINs in a row block the PIN until the key is plugged in again;
// eight in all lock it for good.
TEST_F(FidosimPin, WrongPinsBlockThenLockTheKey) {
  ASSERT_EQ(setPin("1234"), FIDO_OK);
  struct {
    const char* pAction;  // a control line, or null for a wrong current PIN
    int rvExpected;
    int iRetriesAfter;
  } const steps[] = {
      {nullptr, FIDO_ERR_PIN_INVALID, 7},
      {nullptr, FIDO_ERR_PIN_INVALID, 6},
      {nullptr, FIDO_ERR_PIN_AUTH_BLOCKED, 5},
      {nullptr, FIDO_ERR_PIN_AUTH_BLOCKED, 5},
      {"replug", FIDO_OK, 5},
      {nullptr, FIDO_ERR_PIN_INVALID, 4},
      {nullptr, FIDO_ERR_PIN_INVALID, 3},
      {nullptr, FIDO_ERR_PIN_AUTH_BLOCKED, 2},
      {"replug", FIDO_OK, 2},
      {nullptr, FIDO_ERR_PIN_INVALID, 1},
      {nullptr, FIDO_ERR_PIN_BLOCKED, 0},
      {nullptr, FIDO_ERR_PIN_BLOCKED, 0},
  };
  for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i) {
    SCOPED_TRACE("step " + std::to_string(i + 1));
    if (steps[i].pAction != nullptr)
      control({steps[i].pAction});
    else
      EXPECT_EQ(setPin("5678", "0000"), steps[i].rvExpected);
    EXPECT_EQ(pinRetries(), steps[i].iRetriesAfter);
  }
  EXPECT_EQ(setPin("5678", "1234"), FIDO_ERR_PIN_BLOCKED);
  EXPECT_EQ(provePin("1234"), FIDO_ERR_PIN_BLOCKED);
}

TEST_F(FidosimPin, RightPinEndsTheRunOfWrongOnes) {
  ASSERT_EQ(setPin("1234"), FIDO_OK);
  EXPECT_EQ(provePin("0000"), FIDO_ERR_PIN_INVALID);
  EXPECT_EQ(provePin("0000"), FIDO_ERR_PIN_INVALID);
  EXPECT_EQ(provePin("1234"), FIDO_OK);
  EXPECT_EQ(provePin("0000"), FIDO_ERR_PIN_INVALID);
  EXPECT_EQ(pinRetries(), 7);
}

// libfido2 holds PINs to 4-63 bytes itself: the key sees only the key
// agreement. (The key's own check: ctap_messages_test.cpp.)
TEST_F(FidosimPin, PinOutsideFourToSixtyThreeBytesIsRefused) {
  struct {
    std::string pin;
    int rvExpected;
  } const cases[] = {
      {"123", FIDO_ERR_PIN_POLICY_VIOLATION},
      {std::string(64, '7'), FIDO_ERR_PIN_POLICY_VIOLATION},
      {"1234", FIDO_OK},
      {std::string(63, '7'), FIDO_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pin.size());
    control({"clear", "keys=1"});
    COpenedKey key;
    ASSERT_EQ(key.rvOpen(), FIDO_OK);
    unsigned commandsBefore = fidosim_counters().commands;
    EXPECT_EQ(fido_dev_set_pin(key.get(), c.pin.c_str(), nullptr), c.rvExpected);
    EXPECT_EQ(fidosim_counters().commands - commandsBefore, c.rvExpected == FIDO_OK ? 2u : 1u);
    EXPECT_EQ(provePin(c.pin), c.rvExpected == FIDO_OK ? FIDO_OK : FIDO_ERR_PIN_NOT_SET);
  }
}

TEST_F(FidosimPin, FourLetterNonAsciiPin) {
  const std::string pin = "\xc3\xa4\xc3\xb6\xc3\xbc\xc3\x9f";  // "äöüß": 4 letters, 8 bytes
  ASSERT_EQ(setPin(pin), FIDO_OK);
  EXPECT_EQ(provePin(pin), FIDO_OK);
  EXPECT_EQ(provePin("aous"), FIDO_ERR_PIN_INVALID);
  EXPECT_EQ(setPin("1234", pin.c_str()), FIDO_OK);
}

TEST_F(FidosimPin, TwoKeysOnlyTheFirstChanged) {
  control({"keys=2"});
  ASSERT_EQ(setPin("1234", nullptr, "fidosim:0"), FIDO_OK);
  EXPECT_TRUE(hasPin("fidosim:0"));
  EXPECT_FALSE(hasPin("fidosim:1"));
  EXPECT_EQ(provePin("1234", "fidosim:1"), FIDO_ERR_PIN_NOT_SET);
  EXPECT_EQ(provePin("1234", "fidosim:0"), FIDO_OK);
}

// The scripted status answers the next command that changes the key, not the
// GetInfo of the open or the key agreement before it, and only once.
TEST_F(FidosimPin, ScriptedStatusAnswersTheNextChangeOnce) {
  control({"status=0x33"});
  EXPECT_EQ(setPin("1234"), FIDO_ERR_PIN_AUTH_INVALID);
  EXPECT_FALSE(hasPin());
  EXPECT_EQ(setPin("1234"), FIDO_OK);
  control({"status=0x31"});
  EXPECT_EQ(pinRetries(), 8);
  EXPECT_EQ(setPin("5678", "1234"), FIDO_ERR_PIN_INVALID);
  EXPECT_EQ(pinRetries(), 8);
  EXPECT_EQ(provePin("1234"), FIDO_OK);
}

}  // namespace
}  // namespace fidosim_testing

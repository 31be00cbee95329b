// Resetting a key through libfido2: refused unless the button is held.
#include <gtest/gtest.h>

#include "fido_key.h"
#include "fidosim.h"

namespace fidosim_testing {
namespace {

class FidosimReset : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clear comes first because it removes the keys as well. The PIN gives each test something
    // that a reset can erase.
    control({"clear", "keys=1"});
    ASSERT_EQ(setPin("1234"), FIDO_OK);
  }
};

TEST_F(FidosimReset, WithoutTheButtonIsDenied) {
  EXPECT_EQ(resetKey(), FIDO_ERR_OPERATION_DENIED);
  // A denied reset must leave the old PIN working.
  EXPECT_EQ(provePin("1234"), FIDO_OK);
}

TEST_F(FidosimReset, WithTheButtonClearsThePin) {
  control({"button=1"});
  ASSERT_EQ(resetKey(), FIDO_OK);
  EXPECT_FALSE(hasPin());
  EXPECT_EQ(provePin("1234"), FIDO_ERR_PIN_NOT_SET);
  EXPECT_EQ(setPin("5678"), FIDO_OK);
  EXPECT_EQ(provePin("5678"), FIDO_OK);
}

TEST_F(FidosimReset, ResetUnlocksABlockedKey) {
  for (int i = 0; i < 3; ++i) {
    // The first two wrong PINs are merely invalid; the third in a row blocks, after which even the
    // right PIN is refused. The reset lifts this without a replug.
    EXPECT_EQ(provePin("0000"), i < 2 ? FIDO_ERR_PIN_INVALID : FIDO_ERR_PIN_AUTH_BLOCKED);
  }
  EXPECT_EQ(provePin("1234"), FIDO_ERR_PIN_AUTH_BLOCKED);
  control({"button=1"});
  ASSERT_EQ(resetKey(), FIDO_OK);
  EXPECT_EQ(pinRetries(), 8);
  ASSERT_EQ(setPin("5678"), FIDO_OK);
  EXPECT_EQ(provePin("5678"), FIDO_OK);
}

TEST_F(FidosimReset, ScriptedStatusWinsOverTheButton) {
  control({"button=1", "status=0x2f"});
  EXPECT_EQ(resetKey(), FIDO_ERR_USER_ACTION_TIMEOUT);
  EXPECT_EQ(provePin("1234"), FIDO_OK);
  // The scripted status was used up by the first attempt, and the button is still held, so the
  // second one succeeds.
  EXPECT_EQ(resetKey(), FIDO_OK);
}

TEST_F(FidosimReset, OnlyTheResetKeyForgetsItsPin) {
  control({"keys=2", "button=1"});
  // SetUp gave a PIN to fidosim:0 only, so the second key needs its own before the reset can erase
  // it.
  ASSERT_EQ(setPin("4321", nullptr, "fidosim:1"), FIDO_OK);
  ASSERT_EQ(resetKey("fidosim:1"), FIDO_OK);
  EXPECT_TRUE(hasPin("fidosim:0"));
  EXPECT_FALSE(hasPin("fidosim:1"));
}

}  // namespace
}  // namespace fidosim_testing

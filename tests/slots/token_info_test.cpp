// C_GetTokenInfo: the device's record, blank-padded.
#include <gtest/gtest.h>

#include "devices.h"
#include "p11.h"
#include "vexor.pb.h"
#include "work_dir.h"

using namespace testing_support;

namespace {

TEST(TokenInfo, CopiedFromTheDeviceAndBlankPadded) {
  // The spec must be complete before the simulator is built from it. Major 1 and minor 7 differ,
  // so swapped version numbers would be noticed.
  devsim::DeviceSpec spec = device("000000000001");
  spec.label = "My token";
  spec.firmwareMajor = 1;
  spec.firmwareMinor = 7;
  devsim::Simulator sim(devices({spec}));
  ScopedWorkDir dir;
  Initialized init;
  CK_TOKEN_INFO info;
  memset(&info, 0, sizeof info);
  ASSERT_EQ(C_GetTokenInfo(0, &info), CKR_OK);
  EXPECT_EQ(field(info.label), padded("My token", 32));
  EXPECT_EQ(field(info.manufacturerID), padded("Calderix", 32));
  EXPECT_EQ(field(info.model), padded("Vexor", 16));
  EXPECT_EQ(field(info.serialNumber), padded("000000000001", 16));
  EXPECT_EQ(info.firmwareVersion.major, 1);
  EXPECT_EQ(info.firmwareVersion.minor, 7);
  // The flags are tested bit by bit, which leaves the other bits free to change.
  EXPECT_TRUE(info.flags & CKF_TOKEN_INITIALIZED);
  EXPECT_TRUE(info.flags & CKF_USER_PIN_INITIALIZED);
  EXPECT_GT(info.ulMaxPinLen, 0u);
  // Nothing clears the request log after initialisation, so a single entry means that this one
  // call asked once and start-up did not ask at all.
  std::vector<devsim::Message> asked = requestsOf(sim, "000000000001", FN_GET_TOKEN_INFO);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].fields.size(), 1u);  // the function code only
}

TEST(TokenInfo, UninitialisedToken) {
  devsim::DeviceSpec spec = device("000000000001");
  // A token that is not initialised is no error: the query succeeds and just lacks the flag.
  spec.initialised = false;
  devsim::Simulator sim(devices({spec}));
  ScopedWorkDir dir;
  Initialized init;
  CK_TOKEN_INFO info;
  ASSERT_EQ(C_GetTokenInfo(0, &info), CKR_OK);
  EXPECT_FALSE(info.flags & CKF_TOKEN_INITIALIZED);
}

TEST(TokenInfo, UnpluggedDeviceHasNoTokenAndBlankFields) {
  devsim::Simulator sim(devices({device("000000000001")}));
  ScopedWorkDir dir;
  Initialized init;
  sim.unplug("000000000001");
  CK_TOKEN_INFO info;
  memset(&info, 0, sizeof info);
  CK_RV first = C_GetTokenInfo(0, &info);  // the open transport notices the unplug
  // Either code is accepted, since the failure may show as a broken exchange or as a missing
  // token. The second call below no longer has that choice.
  EXPECT_TRUE(first == CKR_FUNCTION_FAILED || first == CKR_TOKEN_NOT_PRESENT) << first;
  // Zeroed text would not equal blank padding, so the checks below prove that the failing call
  // itself wrote the blanks.
  memset(&info, 0, sizeof info);
  EXPECT_EQ(C_GetTokenInfo(0, &info), CKR_TOKEN_NOT_PRESENT);
  EXPECT_EQ(info.flags, 0u);
  EXPECT_EQ(field(info.label), padded("", 32));
  EXPECT_EQ(field(info.serialNumber), padded("", 16));
}

TEST(TokenInfo, Arguments) {
  devsim::Simulator sim(devices({device("000000000001")}));
  ScopedWorkDir dir;
  Initialized init;
  CK_TOKEN_INFO info;
  EXPECT_EQ(C_GetTokenInfo(0, nullptr), CKR_ARGUMENTS_BAD);
  EXPECT_EQ(C_GetTokenInfo(3, &info), CKR_SLOT_ID_INVALID);
}

}  // namespace

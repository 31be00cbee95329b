// PKCS#11 calls reach the device alike in every framing: HID reports,
// U2FHID frames and the networked daemon over TLS.
#include <gtest/gtest.h>

#include "framed_simulator.h"
#include "p11.h"

using testing_support::Framing;
using testing_support::FramedSimulator;

namespace {

class EveryFraming : public ::testing::TestWithParam<Framing> {};

TEST_P(EveryFraming, OneSlotDescribesTheDeviceAndItsToken) {
  FramedSimulator device(GetParam());
  testing_support::Initialized init;
  // Slot 0 is required here because the calls below address it, and a different list ends the test
  // before they run.
  ASSERT_EQ(testing_support::slotList(), std::vector<CK_SLOT_ID>{0});

  CK_SLOT_INFO slot;
  ASSERT_EQ(C_GetSlotInfo(0, &slot), CKR_OK);
  EXPECT_EQ(slot.flags & CKF_TOKEN_PRESENT, CKF_TOKEN_PRESENT);
  // The slot description depends on the framing: Tls gives "Vexor", the others "Vexor USB".
  // PKCS#11 text fields are space-padded to a fixed width with no terminating null, so the
  // comparison covers all 64 characters.
  const char* description = GetParam() == Framing::Tls ? "Vexor" : "Vexor USB";
  EXPECT_EQ(testing_support::field(slot.slotDescription), testing_support::padded(description, 64));

  // A reply of many packets or frames.
  CK_TOKEN_INFO token;
  ASSERT_EQ(C_GetTokenInfo(0, &token), CKR_OK);
  EXPECT_EQ(testing_support::field(token.label), testing_support::padded("Token 1F0000000009", 32));
  EXPECT_EQ(testing_support::field(token.serialNumber), testing_support::padded("1F0000000009", 16));
  EXPECT_EQ(testing_support::field(token.manufacturerID), testing_support::padded("Calderix", 32));
  EXPECT_EQ(token.firmwareVersion.major, 2);
  EXPECT_EQ(token.firmwareVersion.minor, 3);
}

TEST_P(EveryFraming, SessionLoginAndLogout) {
  FramedSimulator device(GetParam());
  testing_support::Initialized init;
  testing_support::Session session(0);
  ASSERT_NE(session.handle(), CK_INVALID_HANDLE);
  // The wrong PIN comes first to show that a device error crosses the framing intact and leaves
  // the session usable for the right PIN.
  EXPECT_EQ(session.login(CKU_USER, "654321"), CKR_PIN_INCORRECT);
  ASSERT_EQ(session.login(CKU_USER, device.sim().userPin()), CKR_OK);

  CK_SESSION_INFO info;
  ASSERT_EQ(C_GetSessionInfo(session.handle(), &info), CKR_OK);
  EXPECT_EQ(info.slotID, 0u);
  EXPECT_EQ(info.state, CKS_RW_USER_FUNCTIONS);
  // Logging out does not close the session: the same handle answers again below, now in the public
  // state.
  EXPECT_EQ(C_Logout(session.handle()), CKR_OK);
  ASSERT_EQ(C_GetSessionInfo(session.handle(), &info), CKR_OK);
  EXPECT_EQ(info.state, CKS_RW_PUBLIC_SESSION);

  // What the device was asked, in order, whatever carried it.
  std::vector<uint64_t> functions;
  for (const devsim::Message& request : device.sim().requests(device.name())) functions.push_back(request.u(1));
  // The refused login reaches the device too, hence 13 twice, and both C_GetSessionInfo calls ask
  // it afresh, hence 17 on each side of 19. An added, dropped or reordered request fails the
  // comparison.
  const std::vector<uint64_t> expected = {46, 11, 13, 13, 17, 19, 17};  // date, open, login x2, info, logout, info
  EXPECT_EQ(functions, expected);
}

INSTANTIATE_TEST_SUITE_P(Framings, EveryFraming, ::testing::ValuesIn(testing_support::allFramings()),
                         [](const ::testing::TestParamInfo<Framing>& info) { return testing_support::framingName(info); });

}  // namespace

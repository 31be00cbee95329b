// Logging in and managing PINs on the device through the module.
#include <gtest/gtest.h>

#include "device_keys.h"
#include "logged_in.h"
#include "test_framing.h"

namespace {

using namespace device_testing;
using testing_support::Session;

// Hands back the raw result without asserting, so a test can expect a refusal as well as a
// success. The PIN is copied because C_Login takes a non-const pointer.
CK_RV login(CK_SESSION_HANDLE session, CK_USER_TYPE user, const std::string& pin) {
  Bytes text = bytesOf(pin);
  return C_Login(session, user, text.data(), text.size());
}

// A failed query is recorded but does not stop the test; the zeroed info then reads as
// CKS_RO_PUBLIC_SESSION, which is 0.
CK_STATE state(CK_SESSION_HANDLE session) {
  CK_SESSION_INFO info{};
  EXPECT_EQ(C_GetSessionInfo(session, &info), CKR_OK);
  return info.state;
}

// Member order matters: the simulator is built before the module is initialised, and destruction
// runs in reverse, so it outlives init.
struct Rig {
  testing_support::FramedSimulator device{testing_support::testFraming()};
  devsim::Simulator& sim = device.sim();
  testing_support::Initialized init;
};

TEST(Login, RightAndWrongUserPin) {
  Rig rig;
  Session session(0);
  EXPECT_EQ(state(session.handle()), CKS_RW_PUBLIC_SESSION);
  EXPECT_EQ(login(session.handle(), CKU_USER, "000000"), CKR_PIN_INCORRECT);
  EXPECT_EQ(state(session.handle()), CKS_RW_PUBLIC_SESSION);
  EXPECT_EQ(login(session.handle(), CKU_USER, rig.sim.userPin()), CKR_OK);
  EXPECT_EQ(state(session.handle()), CKS_RW_USER_FUNCTIONS);
  EXPECT_EQ(C_Logout(session.handle()), CKR_OK);
  EXPECT_EQ(state(session.handle()), CKS_RW_PUBLIC_SESSION);

  // The refused login must have reached the device too, so both attempts count.
  auto logins = rig.sim.requests(kSerial);
  size_t count = 0;
  for (const devsim::Message& m : logins) {
    if (m.function() != 13) continue;
    ++count;
    EXPECT_EQ(m.u(8), CKU_USER);
    // The device knows the session by the low 32 bits of the module's handle: 0x100000005 would be
    // sent as 5.
    EXPECT_EQ(m.u(2), session.handle() & 0xFFFFFFFF);
  }
  EXPECT_EQ(count, 2u);
}

TEST(Login, SoSetsTheUserPinAndTheUserChangesIt) {
  Rig rig;
  Session session(0);
  ASSERT_EQ(login(session.handle(), CKU_SO, rig.sim.soPin()), CKR_OK);
  EXPECT_EQ(state(session.handle()), CKS_RW_SO_FUNCTIONS);
  Bytes fresh = bytesOf("24682468");
  ASSERT_EQ(C_InitPIN(session.handle(), fresh.data(), fresh.size()), CKR_OK);
  // PKCS#11 allows one kind of user at a time, so the SO has to leave before the user logs in.
  ASSERT_EQ(C_Logout(session.handle()), CKR_OK);

  EXPECT_EQ(login(session.handle(), CKU_USER, rig.sim.userPin()), CKR_PIN_INCORRECT);
  ASSERT_EQ(login(session.handle(), CKU_USER, "24682468"), CKR_OK);
  Bytes changed = bytesOf("13571357");
  Bytes wrongOld = bytesOf("99999999");
  // The refusal must leave the user logged in, since the next call changes the PIN in the same
  // session.
  EXPECT_EQ(C_SetPIN(session.handle(), wrongOld.data(), wrongOld.size(), changed.data(), changed.size()),
            CKR_PIN_INCORRECT);
  ASSERT_EQ(C_SetPIN(session.handle(), fresh.data(), fresh.size(), changed.data(), changed.size()), CKR_OK);
  ASSERT_EQ(C_Logout(session.handle()), CKR_OK);
  EXPECT_EQ(login(session.handle(), CKU_USER, "13571357"), CKR_OK);
}

TEST(InitToken, SendsTheBlankPaddedLabelAndTheSoPin) {
  Rig rig;
  // C_InitToken reads exactly 32 bytes with no terminator: here 16 characters and 16 blanks.
  const std::string label = testing_support::padded("Relabelled token", 32);
  Bytes so = bytesOf(rig.sim.soPin());
  ASSERT_EQ(C_InitToken(0, so.data(), so.size(),
                        reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(label.data()))),
            CKR_OK);
  // Keeps the last match; with none it stays empty and the checks below fail.
  devsim::Message sent;
  for (devsim::Message& m : rig.sim.requests(kSerial))
    if (m.function() == 10) sent = m;
  EXPECT_EQ(sent.bytes(4), so);
  EXPECT_EQ(sent.bytes(10), bytesOf(label));
  // Field 2 carries the session handle in a login, but C_InitToken works on a slot without a
  // session.
  EXPECT_FALSE(sent.has(2));

  CK_TOKEN_INFO info{};
  ASSERT_EQ(C_GetTokenInfo(0, &info), CKR_OK);
  EXPECT_EQ(testing_support::field(info.label), label);

  Bytes wrongSo = bytesOf("00000000");
  EXPECT_EQ(C_InitToken(0, wrongSo.data(), wrongSo.size(),
                        reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(label.data()))),
            CKR_PIN_INCORRECT);
}

}  // namespace

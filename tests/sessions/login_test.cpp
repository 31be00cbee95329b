// Logging in and managing PINs on the device through the module.
#include <gtest/gtest.h>

#include "device_keys.h"
#include "exchange_timeout.h"
#include "logged_in.h"
#include "test_framing.h"
#include "vexor.pb.h"

namespace {

using namespace device_testing;
using testing_support::Session;

// Works on its own copy of the PIN because C_Login takes a pointer to non-const bytes. The result
// goes back unjudged, so a caller can expect a refusal as well as CKR_OK.
CK_RV login(CK_SESSION_HANDLE session, CK_USER_TYPE user, const std::string& pin) {
  Bytes text = bytesOf(pin);
  return C_Login(session, user, text.data(), text.size());
}

// A failed call is recorded by EXPECT_EQ and then yields the zeroed state 0, which is
// CKS_RO_PUBLIC_SESSION; the sessions here are read-write, so no test takes it for a right answer.
CK_STATE state(CK_SESSION_HANDLE session) {
  CK_SESSION_INFO info{};
  EXPECT_EQ(C_GetSessionInfo(session, &info), CKR_OK);
  return info.state;
}

// Member order matters: sim refers into device, and init is built last and destroyed first, so the
// simulator outlives it. Tests declare their Session after the Rig for the same reason.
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

  // The refused login counts too: the module has to ask the device about a wrong PIN, so two
  // requests are expected.
  auto logins = rig.sim.requests(kSerial);
  size_t count = 0;
  for (const devsim::Message& m : logins) {
    if (m.function() != 13) continue;
    ++count;
    EXPECT_EQ(m.u(8), CKU_USER);
    // The device is given only the low 32 bits of the module's handle: 0x100000005 would have to
    // arrive as 5.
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
  // PKCS#11 lets one kind of user be logged in at a time, so the SO has to leave before the user's
  // logins below.
  ASSERT_EQ(C_Logout(session.handle()), CKR_OK);

  EXPECT_EQ(login(session.handle(), CKU_USER, rig.sim.userPin()), CKR_PIN_INCORRECT);
  ASSERT_EQ(login(session.handle(), CKU_USER, "24682468"), CKR_OK);
  Bytes changed = bytesOf("13571357");
  Bytes wrongOld = bytesOf("99999999");
  // A refused change must leave the PIN as it was; the next call shows that by still giving
  // 24682468 as the old one.
  EXPECT_EQ(C_SetPIN(session.handle(), wrongOld.data(), wrongOld.size(), changed.data(), changed.size()),
            CKR_PIN_INCORRECT);
  ASSERT_EQ(C_SetPIN(session.handle(), fresh.data(), fresh.size(), changed.data(), changed.size()), CKR_OK);
  ASSERT_EQ(C_Logout(session.handle()), CKR_OK);
  EXPECT_EQ(login(session.handle(), CKU_USER, "13571357"), CKR_OK);
}

// A program without a login of its own (it never logged in, its C_Login
// failed, or it logged out already) answers C_Logout as PKCS#11 answers an
// application that is not logged in, without asking the device, whose one
// login another program may hold.
struct NoOwnLogin {
  const char* name;
  // Brings the session to a point where the program holds no login. A plain function pointer takes
  // only lambdas without captures, hence the PIN as a parameter.
  void (*reach)(CK_SESSION_HANDLE session, const std::string& pin);
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// struct's bytes.
void PrintTo(const NoOwnLogin& c, std::ostream* out) { *out << c.name; }

const NoOwnLogin kNoOwnLogin[] = {
    {"NeverLoggedIn", [](CK_SESSION_HANDLE, const std::string&) {}},
    {"WrongPin", [](CK_SESSION_HANDLE session,
                    const std::string&) { EXPECT_EQ(login(session, CKU_USER, "000000"), CKR_PIN_INCORRECT); }},
    {"LoggedOutAlready",
     [](CK_SESSION_HANDLE session, const std::string& pin) {
       ASSERT_EQ(login(session, CKU_USER, pin), CKR_OK);
       ASSERT_EQ(C_Logout(session), CKR_OK);
     }},
};

class LogoutWithoutLogin : public ::testing::TestWithParam<NoOwnLogin> {};

TEST_P(LogoutWithoutLogin, AnswersUserNotLoggedInWithoutAskingTheDevice) {
  Rig rig;
  Session session(0);
  GetParam().reach(session.handle(), rig.sim.userPin());
  // Reaching the case may itself have sent logins and a logout; with the log emptied here,
  // whatever it holds below comes from the C_Logout under test.
  rig.sim.clearLogs(kSerial);
  EXPECT_EQ(C_Logout(session.handle()), CKR_USER_NOT_LOGGED_IN);
  EXPECT_TRUE(rig.sim.requests(kSerial).empty());
  // A login after it is the program's own again, and its logout goes out.
  ASSERT_EQ(login(session.handle(), CKU_USER, rig.sim.userPin()), CKR_OK);
  EXPECT_EQ(C_Logout(session.handle()), CKR_OK);
  EXPECT_EQ(state(session.handle()), CKS_RW_PUBLIC_SESSION);
}

INSTANTIATE_TEST_SUITE_P(Cases, LogoutWithoutLogin, ::testing::ValuesIn(kNoOwnLogin),
                         [](const ::testing::TestParamInfo<NoOwnLogin>& info) { return std::string(info.param.name); });

// The login is the program's own on every session of the slot, and stays so
// while one of them is open.
TEST(Logout, EndsTheProgramsLoginFromAnyOfItsSessions) {
  Rig rig;
  Session first(0), second(0);
  ASSERT_EQ(login(first.handle(), CKU_USER, rig.sim.userPin()), CKR_OK);
  // Closes the very session that logged in: the login belongs to the program, so the second
  // session must still show it.
  EXPECT_EQ(C_CloseSession(first.handle()), CKR_OK);
  EXPECT_EQ(state(second.handle()), CKS_RW_USER_FUNCTIONS);
  EXPECT_EQ(C_Logout(second.handle()), CKR_OK);
  EXPECT_EQ(state(second.handle()), CKS_RW_PUBLIC_SESSION);
}

// A C_Login whose answer never came may have logged the program in: its
// C_Logout still goes to the device.
TEST(Logout, FollowsALoginWhoseAnswerWasLost) {
  Rig rig;
  Session session(0);
  rig.sim.injectFaultInto(kSerial, FN_LOGIN, devsim::Fault::LateAnswer, 1, testing_support::kLateAnswerMs);
  EXPECT_EQ(login(session.handle(), CKU_USER, rig.sim.userPin()), CKR_FUNCTION_FAILED);
  // The device may still be working on the login the module gave up on; asking for the state
  // before it is done would be a race.
  rig.sim.waitUntilIdle(kSerial);
  EXPECT_EQ(state(session.handle()), CKS_RW_USER_FUNCTIONS);
  EXPECT_EQ(C_Logout(session.handle()), CKR_OK);
  EXPECT_EQ(state(session.handle()), CKS_RW_PUBLIC_SESSION);
}

TEST(InitToken, SendsTheBlankPaddedLabelAndTheSoPin) {
  Rig rig;
  const std::string label = testing_support::padded("Relabelled token", 32);
  Bytes so = bytesOf(rig.sim.soPin());
  // C_InitToken takes no label length, so the label must fill all 32 bytes: 16 characters of text
  // and 16 blanks. No session is opened first, as PKCS#11 refuses to initialise a token that has
  // one.
  ASSERT_EQ(C_InitToken(0, so.data(), so.size(),
                        reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(label.data()))),
            CKR_OK);
  // Stays empty when no request matches, and the comparison with the SO PIN then fails.
  devsim::Message sent;
  for (devsim::Message& m : rig.sim.requests(kSerial))
    if (m.function() == 10) sent = m;
  EXPECT_EQ(sent.bytes(4), so);
  EXPECT_EQ(sent.bytes(10), bytesOf(label));
  // In a login request field 2 carries the session handle; this call has no session, so the field
  // must be absent.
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

// The device keeps one login for all the sessions on it, whichever program
// opened them; PKCS#11 gives each application its own. A login therefore
// ends with the program that made it (its last session closed, its
// C_Finalize, its end), even while another program's session is open,
// which never logged in: that program, and every later one, finds the
// token public again. And a C_Login whose answer came too late makes the
// login the caller's own only where that call made it: a late
// CKR_USER_ALREADY_LOGGED_IN leaves another program's login to it, and
// the late caller's C_Logout does not end it.
#include <gtest/gtest.h>

#include "devices.h"
#include "exchange_timeout.h"
#include "p11.h"
#include "peer.h"
#include "private_objects.h"
#include "test_framing.h"
#include "two_programs.h"
#include "vexor.pb.h"

namespace {

using namespace device_testing;
using testing_support::Session;

// This program logs in, closes its only session and opens another, while
// another program holds a session of its own.
TEST(MakersLogin, EndsWithTheLastSessionItCloses) {
  testing_support::FramedSimulator rig(testing_support::testFraming());
  ASSERT_NO_FATAL_FAILURE(makeKeptPrivateObject(rig.sim().userPin()));
  Peer holder;
  ASSERT_EQ(holder.ask("init"), "rv 0x0");
  ASSERT_EQ(holder.ask("open 0").rfind("session ", 0), 0u);
  {
    testing_support::Initialized init;
    ASSERT_EQ(init.rv(), CKR_OK);
    {
      Session only(0);
      ASSERT_EQ(only.login(CKU_USER, rig.sim().userPin()), CKR_OK);
      EXPECT_EQ(holder.ask("state"), "state 0x0 3");  // the device's one login
    }
    Session next(0);
    EXPECT_EQ(testing_support::sessionState(next.handle()), CKS_RW_PUBLIC_SESSION);
    EXPECT_EQ(privateObjects(next.handle()), 0u);
    EXPECT_EQ(holder.ask("state"), "state 0x0 2");
  }
  EXPECT_EQ(holder.ask("finalize"), "rv 0x0");
}

struct TEndCase {
  const char* name;
  const char* ending;  // the maker's last command
};

void PrintTo(const TEndCase& c, std::ostream* out) { *out << c.name; }

const TEndCase kEndCases[] = {
    {"Finalizes", "finalize"},
    {"EndsWithoutFinalize", "exit"},
};

class ItsMaker : public ::testing::TestWithParam<TEndCase> {};

// The maker logs in and ends normally while another program, which never
// logged in, holds a session: that session, and a program that starts
// afterwards, find the token public.
TEST_P(ItsMaker, EndingEndsTheLoginForTheProgramsThatStay) {
  testing_support::FramedSimulator rig(testing_support::testFraming());
  ASSERT_NO_FATAL_FAILURE(makeKeptPrivateObject(rig.sim().userPin()));
  Peer maker;
  ASSERT_TRUE(maker.bLogIn(rig.sim().userPin()));
  Peer holder;
  ASSERT_EQ(holder.ask("init"), "rv 0x0");
  ASSERT_EQ(holder.ask("open 0").rfind("session ", 0), 0u);
  EXPECT_EQ(holder.ask("state"), "state 0x0 3");

  maker.child().send(GetParam().ending);
  if (std::string(GetParam().ending) == "finalize") {
    EXPECT_EQ(maker.child().line(), "rv 0x0");
    maker.child().send("exit");
  }
  EXPECT_EQ(maker.exitStatus(), 0);
  EXPECT_EQ(holder.ask("state"), "state 0x0 2") << "the login outlived the program that made it";
  expectTokenPublic();
  EXPECT_EQ(holder.ask("finalize"), "rv 0x0");
}

INSTANTIATE_TEST_SUITE_P(Ends, ItsMaker, ::testing::ValuesIn(kEndCases),
                         [](const ::testing::TestParamInfo<TEndCase>& info) { return std::string(info.param.name); });

struct TLateLoginCase {
  const char* name;
  bool bAnotherLoggedIn;  // this program holds the device's login already
};

void PrintTo(const TLateLoginCase& c, std::ostream* out) { *out << c.name; }

const TLateLoginCase kLateLoginCases[] = {
    {"AnswerIsAlreadyLoggedIn", true},
    {"AnswerIsItsOwnLogin", false},
};

class LateLogin : public ::testing::TestWithParam<TLateLoginCase> {};

// The other program's C_Login gets its answer after that program gave up;
// it then calls C_Logout, as scripts do to start clean.
TEST_P(LateLogin, IsTheCallersOwnOnlyWhereItMadeTheLogin) {
  const bool bAnother = GetParam().bAnotherLoggedIn;
  testing_support::FramedSimulator rig(testing_support::testFraming());
  testing_support::Initialized init;
  ASSERT_EQ(init.rv(), CKR_OK);
  Session mine(0);
  if (bAnother) {
    ASSERT_EQ(mine.login(CKU_USER, rig.sim().userPin()), CKR_OK);
  }

  constexpr int kPeerTimeoutMs = 3000;
  Peer late(peerFolder(rig, kPeerTimeoutMs));
  ASSERT_EQ(late.ask("init"), "rv 0x0");
  ASSERT_EQ(late.ask("open 0").rfind("session ", 0), 0u);
  rig.sim().injectFaultInto(rig.name(), FN_LOGIN, devsim::Fault::LateAnswer, 1,
                            kPeerTimeoutMs + testing_support::kLateMarginMs);
  EXPECT_EQ(late.ask("login " + rig.sim().userPin()), "rv 0x6");
  rig.sim().waitUntilIdle(rig.name());

  if (bAnother) {
    EXPECT_EQ(late.ask("logout"), "rv 0x101") << "CKR_USER_NOT_LOGGED_IN: the login is this program's";
    EXPECT_EQ(testing_support::sessionState(mine.handle()), CKS_RW_USER_FUNCTIONS) << "this program's login ended";
  } else {
    EXPECT_EQ(late.ask("logout"), "rv 0x0");
    EXPECT_EQ(testing_support::sessionState(mine.handle()), CKS_RW_PUBLIC_SESSION);
  }
  EXPECT_EQ(late.ask("finalize"), "rv 0x0");
}

INSTANTIATE_TEST_SUITE_P(Answers, LateLogin, ::testing::ValuesIn(kLateLoginCases),
                         [](const ::testing::TestParamInfo<TLateLoginCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace

// Programs that end without closing their sessions: stopped by a signal
// (a service manager's SIGTERM), killed, crashed. Their sessions would keep
// the device's one login for every later program; the device's room
// records which process holds which session, and the next program that
// initialises the module closes the sessions of processes that are gone,
// so that their login ends with them. A live program's sessions stay.
#include <gtest/gtest.h>
#include <signal.h>


#include "framed_simulator.h"
#include "p11.h"
#include "peer.h"
#include "private_objects.h"
#include "test_framing.h"
#include "two_programs.h"
#include "vexor.pb.h"

namespace {

using namespace device_testing;
using testing_support::Session;

void endWith(Peer& peer, int signal) {
  ASSERT_EQ(::kill(peer.child().pid(), signal), 0);
  EXPECT_EQ(peer.exitStatus(), -1);  // waited for: no zombie stays
  EXPECT_EQ(peer.signal(), signal);
}

class EndedBy : public ::testing::TestWithParam<int> {};

TEST_P(EndedBy, ALoggedInProgramLeavesNoLoginBehind) {
  testing_support::FramedSimulator rig(testing_support::testFraming());
  ASSERT_NO_FATAL_FAILURE(makeKeptPrivateObject(rig.sim().userPin()));
  Peer ended;
  ASSERT_TRUE(ended.bLogIn(rig.sim().userPin()));
  EXPECT_EQ(ended.ask("state"), "state 0x0 3");
  ASSERT_NO_FATAL_FAILURE(endWith(ended, GetParam()));
  expectTokenPublic();
}

// One that never logged in, killed while another program was logged in:
// its session alone keeps the login once the other has ended as it should.
TEST_P(EndedBy, AProgramThatNeverLoggedInLeavesNoLoginBehind) {
  testing_support::FramedSimulator rig(testing_support::testFraming());
  ASSERT_NO_FATAL_FAILURE(makeKeptPrivateObject(rig.sim().userPin()));
  Peer loggedIn, ended;
  ASSERT_TRUE(loggedIn.bLogIn(rig.sim().userPin()));
  ASSERT_EQ(ended.ask("init"), "rv 0x0");
  EXPECT_EQ(ended.ask("open 0").rfind("session ", 0), 0u);
  EXPECT_EQ(ended.ask("state"), "state 0x0 3");  // the other's login
  ASSERT_NO_FATAL_FAILURE(endWith(ended, GetParam()));
  EXPECT_EQ(loggedIn.ask("finalize"), "rv 0x0");
  expectTokenPublic();
}

INSTANTIATE_TEST_SUITE_P(Signals, EndedBy, ::testing::Values(SIGTERM, SIGKILL),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == SIGTERM ? "Sigterm" : "Sigkill");
                         });

// A program that is alive keeps its sessions and its login when another
// program starts (and cleans up after ended ones).
TEST(LiveProgram, KeepsItsSessionWhenAnotherProgramStarts) {
  testing_support::FramedSimulator rig(testing_support::testFraming());
  Peer live;
  ASSERT_TRUE(live.bLogIn(rig.sim().userPin()));
  {
    testing_support::Initialized init;
    ASSERT_EQ(init.rv(), CKR_OK);
    Session session(0);
    EXPECT_EQ(testing_support::sessionState(session.handle()), CKS_RW_USER_FUNCTIONS);
  }
  EXPECT_EQ(live.ask("state"), "state 0x0 3");
  EXPECT_EQ(live.ask("finalize"), "rv 0x0");
}

}  // namespace

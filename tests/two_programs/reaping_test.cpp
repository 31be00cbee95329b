// The next program to start closes the sessions that the device's room
// records for processes that are gone: once each, also when two programs
// start at once, and for a killed program not yet waited for (a zombie);
// never a live program's, also where one of the two runs in a time
// namespace of its own (where /proc shows every process's start time
// shifted); and on a device that leaves the closes unanswered it gives up
// after two of them, the records put back for a later program.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

#include "devices.h"
#include "exchange_timeout.h"
#include "p11.h"
#include "peer.h"
#include "room_records.h"
#include "test_framing.h"
#include "tools.h"
#include "two_programs.h"
#include "vexor.pb.h"

namespace {

using namespace device_testing;

// The device's session handles that the closes it received named, with
// how often each was named.
std::map<uint64_t, int> closedHandles(testing_support::FramedSimulator& rig) {
  std::map<uint64_t, int> closed;
  for (const devsim::Message& close : testing_support::requestsOf(rig.sim(), rig.name(), FN_CLOSE_SESSION))
    ++closed[close.u(2)];
  return closed;
}

// A logged-in program killed with three sessions open: their device handles.
std::map<uint64_t, int> killLoggedInProgramWithThreeSessions(testing_support::FramedSimulator& rig) {
  std::map<uint64_t, int> handles;
  Peer killed;
  EXPECT_EQ(killed.ask("init"), "rv 0x0");
  for (int i = 0; i < 3; ++i) {
    const std::string opened = killed.ask("open 0");
    EXPECT_EQ(opened.rfind("session ", 0), 0u) << opened;
    if (opened.rfind("session ", 0) == 0) handles[Peer::deviceHandle(opened)] = 1;
    if (i == 0) {
      EXPECT_EQ(killed.ask("login " + rig.sim().userPin()), "rv 0x0");
    }
  }
  EXPECT_EQ(::kill(killed.child().pid(), SIGKILL), 0);
  killed.exitStatus();
  return handles;
}

TEST(Reaping, TwoProgramsStartingAtOnceCloseEachSessionOnce) {
  testing_support::FramedSimulator rig(testing_support::testFraming());
  const std::map<uint64_t, int> killedHandles = killLoggedInProgramWithThreeSessions(rig);
  ASSERT_EQ(killedHandles.size(), 3u);
  rig.sim().clearLogs(rig.name());

  Peer first, second;
  first.child().send("init");
  second.child().send("init");
  EXPECT_EQ(first.child().line(), "rv 0x0");
  EXPECT_EQ(second.child().line(), "rv 0x0");
  // Each once; a starting program may close a session of its own besides.
  std::map<uint64_t, int> closed = closedHandles(rig);
  for (const auto& [handle, once] : killedHandles) EXPECT_EQ(closed[handle], once) << "device session " << handle;
  EXPECT_EQ(first.ask("finalize"), "rv 0x0");
  EXPECT_EQ(second.ask("finalize"), "rv 0x0");
  EXPECT_EQ(stateOfANewSession(), static_cast<CK_STATE>(CKS_RW_PUBLIC_SESSION));
}

TEST(Reaping, AKilledProgramNotYetWaitedForIsGone) {
  testing_support::FramedSimulator rig(testing_support::testFraming());
  Peer killed;
  ASSERT_TRUE(killed.bLogIn(rig.sim().userPin()));
  ASSERT_EQ(::kill(killed.child().pid(), SIGKILL), 0);
  // Until it is a zombie: its parent (this test) has not waited for it.
  const std::string stat = "/proc/" + std::to_string(killed.child().pid()) + "/stat";
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  bool bZombie = false;
  while (!bZombie && std::chrono::steady_clock::now() < end) {
    std::ifstream in(stat);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    bZombie = text.find(") Z") != std::string::npos;
    if (!bZombie) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(bZombie);
  EXPECT_EQ(stateOfANewSession(), static_cast<CK_STATE>(CKS_RW_PUBLIC_SESSION));
  killed.exitStatus();
}

// This program holds a session while a program in a time namespace starts
// and opens one; then a program outside it starts and ends. Neither takes
// the other for a process that is gone.
TEST(Reaping, AProgramInATimeNamespaceClosesNoLiveSessionNorLosesItsOwn) {
  if (std::system("unshare -T --boottime 100000 true 2>/dev/null") != 0) GTEST_SKIP() << "no time namespaces here";
  testing_support::FramedSimulator rig(testing_support::testFraming());
  testing_support::Initialized init;
  ASSERT_EQ(init.rv(), CKR_OK);
  testing_support::Session mine(0);
  testing_support::LineChild shifted(
      {"/usr/bin/unshare", "-T", "--boottime", "100000", PEER_PROGRAM, testing_support::modulePath()});
  ASSERT_EQ(shifted.line(), "ready");
  EXPECT_EQ(shifted.ask("init"), "rv 0x0");
  EXPECT_EQ(shifted.ask("open 0").rfind("session ", 0), 0u);
  CK_SESSION_INFO info;
  EXPECT_EQ(C_GetSessionInfo(mine.handle(), &info), CKR_OK) << "this live program's session was closed";
  {
    Peer outside;
    EXPECT_EQ(outside.ask("init"), "rv 0x0");
    EXPECT_EQ(outside.ask("finalize"), "rv 0x0");
  }
  EXPECT_EQ(shifted.ask("state"), "state 0x0 2") << "the session of the program in the time namespace was closed";
  EXPECT_EQ(C_GetSessionInfo(mine.handle(), &info), CKR_OK);
  EXPECT_EQ(shifted.ask("finalize"), "rv 0x0");
}

// Records of six sessions of ended programs, on a device that leaves every
// close unanswered: the starting program sends two closes, each given its
// time-out, and puts every record back.
TEST(Reaping, OnADeviceThatLeavesClosesUnansweredGivesUpAfterTwo) {
  testing_support::FramedSimulator rig(testing_support::testFraming());
  {
    testing_support::Initialized init;  // the room is laid out
    ASSERT_EQ(init.rv(), CKR_OK);
  }
  const std::string room = roomOf(rig);
  std::vector<TRoomSession> ended;
  for (uint32_t i = 0; i < 6; ++i) ended.push_back(endedRecord(200 + i));
  const int fd = ::open(room.c_str(), O_WRONLY | O_NOFOLLOW);
  ASSERT_GE(fd, 0) << room;
  EXPECT_TRUE(bWriteRoomSessions(fd, ended));
  ::close(fd);

  rig.sim().clearLogs(rig.name());
  rig.sim().injectFaultInto(rig.name(), FN_CLOSE_SESSION, devsim::Fault::NoAnswer, 100);
  constexpr int kPeerTimeoutMs = 3000;
  Peer starting(peerFolder(rig, kPeerTimeoutMs));
  EXPECT_EQ(starting.ask("init"), "rv 0x0");
  size_t closes = 0;
  for (const auto& [handle, count] : closedHandles(rig)) closes += static_cast<size_t>(count);
  EXPECT_LE(closes, 2u);
  EXPECT_GE(closes, 1u);
  EXPECT_EQ(roomSessions(room).size(), ended.size()) << "records of ended programs were lost";
  EXPECT_EQ(starting.ask("finalize"), "rv 0x0");
}

}  // namespace

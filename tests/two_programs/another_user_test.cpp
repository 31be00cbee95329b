// The device's room lies in a folder every local user can write, and any
// user may open it for reading (flock needs no more). Another user, who
// may not use the device, holding its lock hangs no program: each call
// that needs it waits for it a short while only. Nor can such a user make
// a program close a live program's session, keep a killed program's login
// on the device, or hand a late answer to a program that did not ask for
// it, whether the module lets that user write the room or not. The room's
// owner may still lay anything in it: a program beside it neither crashes
// nor hangs.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "devices.h"
#include "exchange_timeout.h"
#include "logged_in.h"
#include "p11.h"
#include "peer.h"
#include "room_records.h"
#include "test_framing.h"
#include "tools.h"
#include "two_programs.h"
#include "vexor.pb.h"

namespace {

using namespace device_testing;
using testing_support::Framing;

// What the other user's attempt came to, for the test's output.
const char* outcome(int status) {
  switch (status) {
    case 0:
      return "written";
    case 1:
      return "refused (the room cannot be opened for writing)";
    default:
      return "failed";
  }
}

// The other user opens the room for writing, as any program could, and
// writes the records there; 1 when it cannot open it.
int iWriteSessionsAsOtherUser(const std::string& room, const std::vector<TRoomSession>& sessions) {
  return iAsOtherUser([&] {
    const int fd = ::open(room.c_str(), O_WRONLY | O_NOFOLLOW);
    if (fd < 0) return 1;
    return bWriteRoomSessions(fd, sessions) ? 0 : 2;
  });
}

// A running program and a program that starts (pkcs11-tool listing the
// slots) while another user holds the room's lock: both calls end.
TEST(AnotherUser, HoldingTheRoomsLockHangsNoProgram) {
  if (testing_support::testFraming() == Framing::Tls)
    GTEST_SKIP() << "the daemon's room is each user's own: another user cannot open it";
  testing_support::FramedSimulator rig(testing_support::testFraming());
  Peer running;
  ASSERT_EQ(running.ask("init"), "rv 0x0");
  const std::string room = roomOf(rig);
  ASSERT_TRUE(std::filesystem::exists(room)) << room;
  const pid_t holder = holdFlockAsOtherUser(room);
  ASSERT_GT(holder, 0) << room;

  // Bounds that only catch a hang.
  const testing_support::ToolRun listing =
      testing_support::runTool("timeout 60 pkcs11-tool --module " + testing_support::modulePath() + " -L");
  const std::string opened = running.child().ask("open 0", std::chrono::seconds(60));
  stopChild(holder);

  EXPECT_NE(listing.status, 124 << 8) << "pkcs11-tool -L hung";
  EXPECT_EQ(listing.status, 0) << listing.output;
  EXPECT_FALSE(opened.empty()) << "C_OpenSession hung";
  EXPECT_EQ(opened.rfind("session ", 0), 0u) << opened;
  if (opened.empty()) running.child().line();  // its answer, once the lock is free
  EXPECT_EQ(running.ask("finalize"), "rv 0x0");
}

// The other user rewrites the live program's records as those of a process
// that has ended: the next program to start closes no live session.
TEST(AnotherUser, RewritingTheSessionsClosesNoLiveSession) {
  testing_support::FramedSimulator rig(testing_support::testFraming());
  Peer live;
  ASSERT_TRUE(live.bLogIn(rig.sim().userPin()));
  ASSERT_EQ(live.ask("state"), "state 0x0 3");
  const std::string room = roomOf(rig);
  std::vector<TRoomSession> sessions = roomSessions(room);
  ASSERT_EQ(sessions.size(), 1u) << room;
  for (TRoomSession& session : sessions) session = endedRecord(session.handle);
  std::printf("the other user's rewrite: %s\n", outcome(iWriteSessionsAsOtherUser(room, sessions)));

  {
    testing_support::Initialized init;
    EXPECT_EQ(init.rv(), CKR_OK);
  }
  EXPECT_EQ(live.ask("state"), "state 0x0 3") << "the live program's session was closed";
  EXPECT_EQ(live.ask("finalize"), "rv 0x0");
}

// The other user fills the sessions part with records of a live process,
// so that a program's sessions would find no place there: a logged-in
// program killed afterwards leaves no login behind all the same (also
// where the other user may write the room: a daemon's).
TEST(AnotherUser, FillingTheSessionsLeavesNoKilledProgramsLoginBehind) {
  testing_support::FramedSimulator rig(testing_support::testFraming());
  {
    testing_support::Initialized init;  // the room is laid out
    ASSERT_EQ(init.rv(), CKR_OK);
  }
  const std::string room = roomOf(rig);
  std::vector<TRoomSession> filler;
  for (uint32_t i = 0; i < kRoomMaxSessions; ++i) filler.push_back(liveRecord(1, 100000 + i));
  std::printf("the other user's filling: %s\n", outcome(iWriteSessionsAsOtherUser(room, filler)));

  {
    Peer killed;
    ASSERT_TRUE(killed.bLogIn(rig.sim().userPin()));
    ASSERT_EQ(::kill(killed.child().pid(), SIGKILL), 0);
    killed.exitStatus();
  }
  EXPECT_EQ(stateOfANewSession(), static_cast<CK_STATE>(CKS_RW_PUBLIC_SESSION)) << "a killed program's login lives on";
}

// The other program gives up on its decryption; while the answer is still
// owed, the other user strikes the debt off the room. This program's
// decryption gets its own plaintext, never the other program's.
TEST(AnotherUser, StrikingOffAnOwedAnswerHandsItToNobody) {
  VEXOR_SKIP_UNLESS_FRAMING(Framing::HidReport, "only answers that reach every program are owed in the room");
  LoggedIn self;
  constexpr int kPeerTimeoutMs = 3000;
  Peer other(peerFolder(self.rig, kPeerTimeoutMs));
  ASSERT_TRUE(other.bLogIn(self.sim.userPin()));
  ASSERT_EQ(other.ask("aes"), "rv 0x0");
  const Bytes theirPlain(16, 0x5B);
  const Bytes theirCipher = bytesAnswered(other.ask("crypt enc " + hexOf(theirPlain)));
  ASSERT_EQ(theirCipher.size(), 16u);
  const TBlock mine = makeBlock(self.h(), 0xA0);
  CK_MECHANISM ecb = {CKM_AES_ECB, nullptr, 0};
  ASSERT_EQ(C_DecryptInit(self.h(), &ecb, mine.key), CKR_OK);

  self.sim.injectFaultInto(kSerial, FN_DECRYPT, devsim::Fault::LateAnswer, 1,
                           kPeerTimeoutMs + testing_support::kLateMarginMs);
  EXPECT_EQ(other.ask("crypt dec " + hexOf(theirCipher)).rfind("bytes 0x6 ", 0), 0u);
  const std::string room = roomOf(self.rig);
  const int struck = iAsOtherUser([&] {
    const int fd = ::open(room.c_str(), O_WRONLY | O_NOFOLLOW);
    if (fd < 0) return 1;
    const uint32_t none = 0;
    return ::pwrite(fd, &none, sizeof none, kRoomOwedCountAt) == sizeof none ? 0 : 2;
  });
  std::printf("the other user's striking off: %s\n", outcome(struck));

  Bytes out(16);
  CK_ULONG length = out.size();
  const CK_RV rv = C_Decrypt(self.h(), const_cast<uint8_t*>(mine.cipher.data()), mine.cipher.size(), out.data(), &length);
  out.resize(length);
  EXPECT_NE(out, theirPlain) << "this program read the other program's plaintext";
  EXPECT_EQ(rv, CKR_OK);
  EXPECT_EQ(out, mine.plain);
}

// The room's owner overwrites everything after its first bytes with noise
// while a program is logged in: a program starts, works and ends beside it,
// and the logged-in one goes on.
TEST(TheRoomsOwner, LayingNoiseInItCrashesAndHangsNoProgram) {
  testing_support::FramedSimulator rig(testing_support::testFraming());
  Peer live;
  ASSERT_TRUE(live.bLogIn(rig.sim().userPin()));
  const std::string room = roomOf(rig);
  const uintmax_t size = std::filesystem::file_size(room);
  ASSERT_GT(size, 8u) << room;
  std::vector<char> noise(size - 8);
  std::ifstream("/dev/urandom", std::ios::binary).read(noise.data(), static_cast<std::streamsize>(noise.size()));
  const int fd = ::open(room.c_str(), O_WRONLY | O_NOFOLLOW);
  ASSERT_GE(fd, 0) << room;
  EXPECT_EQ(::pwrite(fd, noise.data(), noise.size(), 8), static_cast<ssize_t>(noise.size()));
  ::close(fd);

  {
    testing_support::Initialized init;
    ASSERT_EQ(init.rv(), CKR_OK);
    testing_support::Session session(0);
    CK_TOKEN_INFO info;
    EXPECT_EQ(C_GetTokenInfo(0, &info), CKR_OK);
  }
  EXPECT_EQ(live.ask("state"), "state 0x0 3");
  EXPECT_EQ(live.ask("finalize"), "rv 0x0");
}

}  // namespace

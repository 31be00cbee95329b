// Other programs on the device while this one works: outside clients that
// list the tokens and end with C_Finalize, an application that closes all
// its sessions of the slot and finalizes, and one that logs in and out to
// start clean. Their calls are scoped to themselves, as PKCS#11 scopes them:
// this program's session, and the device's login it holds, live on, and it
// signs throughout. The device's one login is ended only by the program
// that made it.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "background_signer.h"
#include "framed_simulator.h"
#include "logged_in.h"
#include "p11.h"
#include "peer.h"
#include "test_framing.h"
#include "tools.h"
#include "vexor.pb.h"
#include "work_dir.h"

namespace {

using namespace device_testing;
using testing_support::runTool;
using testing_support::ToolRun;
using Clock = std::chrono::steady_clock;

// Until the signer has made `more` further signatures (bounded: a hang only).
void waitForSignatures(BackgroundSigner& signer, long more) {
  const long target = signer.signatures() + more;
  const Clock::time_point end = Clock::now() + std::chrono::minutes(2);
  while (signer.signatures() < target && signer.failures() == 0 && Clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// An outside client, run as a user runs it, that lists the tokens and ends:
// the command lines it takes, the last of which lists them.
struct Client {
  const char* name;
  std::vector<std::string> (*commands)(const testing_support::ScopedWorkDir& dir);
  const char* shows;  // in the listing when it saw the device
};

void PrintTo(const Client& client, std::ostream* out) { *out << client.name; }

const Client kClients[] = {
    {"Pkcs11ToolListSlots",
     [](const testing_support::ScopedWorkDir&) {
       return std::vector<std::string>{"pkcs11-tool --module " + testing_support::modulePath() + " -L"};
     },
     "Slot 0"},
    {"P11toolListTokens",
     [](const testing_support::ScopedWorkDir&) {
       return std::vector<std::string>{"p11tool --provider " + testing_support::modulePath() + " --list-tokens"};
     },
     "Manufacturer: Calderix"},
    // NSS loads the module into a database of its own and lists its tokens.
    {"NssCertutil",
     [](const testing_support::ScopedWorkDir& dir) {
       const std::string db = "sql:" + dir.file("nssdb");
       return std::vector<std::string>{
           "mkdir " + dir.file("nssdb"), "certutil -N -d " + db + " --empty-password",
           "modutil -force -dbdir " + db + " -add vexor -libfile " + testing_support::modulePath(),
           "certutil -U -d " + db};
     },
     "token: Token "},
};

class OtherClient : public ::testing::TestWithParam<Client> {};

TEST_P(OtherClient, EndsWithoutEndingThisProgramsSessionOrLogin) {
  LoggedIn a;
  ASSERT_EQ(testing_support::sessionState(a.h()), CKS_RW_USER_FUNCTIONS);
  BackgroundSigner signer(a.h());
  waitForSignatures(signer, 2);

  ToolRun run{};
  for (const std::string& command : GetParam().commands(a.rig.dir())) {
    run = runTool(command);
    ASSERT_EQ(run.status, 0) << command << "\n" << run.output;
  }
  EXPECT_NE(run.output.find(GetParam().shows), std::string::npos) << run.output;

  waitForSignatures(signer, 3);
  signer.stop();
  EXPECT_EQ(signer.failures(), 0) << signer.firstFailure();
  EXPECT_EQ(testing_support::sessionState(a.h()), CKS_RW_USER_FUNCTIONS);
}

INSTANTIATE_TEST_SUITE_P(Clients, OtherClient, ::testing::ValuesIn(kClients),
                         [](const ::testing::TestParamInfo<Client>& info) { return std::string(info.param.name); });

// The other program's C_CloseAllSessions and C_Finalize end its own
// sessions only; its handles are gone, this program's session is not.
TEST(OtherProgram, ItsCloseAllSessionsAndFinalizeEndOnlyItsOwnSessions) {
  LoggedIn a;
  BackgroundSigner signer(a.h());
  waitForSignatures(signer, 2);

  Peer b;
  ASSERT_TRUE(b.bLogIn(a.sim.userPin()));
  EXPECT_EQ(b.ask("state"), "state 0x0 3");  // the device's login, which this program holds
  a.clearRequests();
  EXPECT_EQ(b.ask("closeall 0"), "rv 0x0");
  EXPECT_EQ(b.ask("state"), "state 0xb3 0");  // its handle left the session table
  EXPECT_EQ(b.ask("open 0").rfind("session ", 0), 0u);
  EXPECT_EQ(b.ask("finalize"), "rv 0x0");
  b.child().send("exit");
  EXPECT_EQ(b.exitStatus(), 0);
  EXPECT_TRUE(a.requests(FN_CLOSE_ALL_SESSIONS).empty());
  EXPECT_EQ(a.requests(FN_CLOSE_SESSION).size(), 2u);  // its two sessions, one at a time

  waitForSignatures(signer, 3);
  signer.stop();
  EXPECT_EQ(signer.failures(), 0) << signer.firstFailure();
  EXPECT_EQ(testing_support::sessionState(a.h()), CKS_RW_USER_FUNCTIONS);
}

}  // namespace

// The other program's C_Login finds the device's login, which this program
// holds (CKR_USER_ALREADY_LOGGED_IN), and its C_Logout, as scripts call it to
// start clean, has no login of its own to end: it answers as for a program
// that is not logged in, and nothing reaches the device.
TEST(OtherProgram, ItsLogoutWithoutALoginOfItsOwnLeavesThisProgramLoggedIn) {
  LoggedIn a;
  BackgroundSigner signer(a.h());
  waitForSignatures(signer, 2);

  Peer b;
  ASSERT_TRUE(b.bLogIn(a.sim.userPin()));
  a.clearRequests();
  EXPECT_EQ(b.ask("logout"), "rv 0x101");
  EXPECT_EQ(b.ask("state"), "state 0x0 3");
  EXPECT_TRUE(a.requests(FN_LOGOUT).empty());
  EXPECT_EQ(b.ask("finalize"), "rv 0x0");
  b.child().send("exit");
  EXPECT_EQ(b.exitStatus(), 0);

  waitForSignatures(signer, 3);
  signer.stop();
  EXPECT_EQ(signer.failures(), 0) << signer.firstFailure();
  EXPECT_EQ(testing_support::sessionState(a.h()), CKS_RW_USER_FUNCTIONS);
}

// The device has one login: the program that made it ends it, for every
// program, with its C_Logout.
TEST(OtherProgram, ItsLogoutOfItsOwnLoginEndsItForEveryProgram) {
  testing_support::FramedSimulator device(testing_support::testFraming());
  testing_support::Initialized init;
  testing_support::Session a(0);
  Peer b;
  ASSERT_TRUE(b.bLogIn(device.sim().userPin()));
  EXPECT_EQ(testing_support::sessionState(a.handle()), CKS_RW_USER_FUNCTIONS);
  EXPECT_EQ(b.ask("logout"), "rv 0x0");
  EXPECT_EQ(testing_support::sessionState(a.handle()), CKS_RW_PUBLIC_SESSION);
  EXPECT_EQ(b.ask("state"), "state 0x0 2");
}

// A program's login ends with its last session on the device, as PKCS#11
// has an application's login end: the device would otherwise keep it for
// the other program's session, which never logged in itself. The program
// then has no login to end.
TEST(OtherProgram, ItsLoginIsNoLongerItsOwnOnceItsLastSessionClosed) {
  testing_support::FramedSimulator device(testing_support::testFraming());
  testing_support::Initialized init;
  testing_support::Session a(0);
  Peer b;
  ASSERT_TRUE(b.bLogIn(device.sim().userPin()));
  EXPECT_EQ(testing_support::sessionState(a.handle()), CKS_RW_USER_FUNCTIONS);
  EXPECT_EQ(b.ask("closeall 0"), "rv 0x0");
  EXPECT_EQ(testing_support::sessionState(a.handle()), CKS_RW_PUBLIC_SESSION);
  EXPECT_EQ(b.ask("open 0").rfind("session ", 0), 0u);
  device.sim().clearLogs(device.name());
  EXPECT_EQ(b.ask("logout"), "rv 0x101");
  const std::vector<devsim::Message> sent = device.sim().requests(device.name());
  EXPECT_TRUE(
      std::none_of(sent.begin(), sent.end(), [](const devsim::Message& m) { return m.function() == FN_LOGOUT; }));
}

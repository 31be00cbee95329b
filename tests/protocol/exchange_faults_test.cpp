// The command exchange when the device misbehaves: every failure is
// CKR_FUNCTION_FAILED, nothing of a bad reply survives it, and the next call
// on the slot works.
#include <gtest/gtest.h>

#include "devices.h"
#include "exchange_timeout.h"
#include "p11.h"
#include "vexor.pb.h"
#include "work_dir.h"

using namespace testing_support;

namespace {

// Makes the simulated device misbehave and checks the return code, the lines in module.log and
// whether later calls work again. Every test runs on the ExchangeFaults fixture, which sets up
// simulator, configuration and library. A fault or a scripted reply is queued first, and the next
// call that talks to the device, mostly tokenInfo(), runs into it. FaultThenRecovery puts the same
// fail-then-recover sequence through a table of faults.
const char* const kSerial = "000000000001";
// The normal time-out: the silent and late faults wait it out.
const std::string kConfiguration = R"({"logging": {"loglevel": 50, "logfile": "module.log"}, "timeout": )" +
                                   std::to_string(kExchangeTimeoutMs) + "}";

class ExchangeFaults : public testing::Test {
 protected:
  // Members are built in this order and destroyed in reverse, so the simulator and the
  // configuration exist before Initialized and outlive it.
  devsim::Simulator sim{devices({device(kSerial)})};
  ScopedWorkDir dir{kConfiguration};
  Initialized init;

  // The usual way here to cause an exchange; the info is dropped because only the return code
  // counts.
  CK_RV tokenInfo() {
    CK_TOKEN_INFO info;
    return C_GetTokenInfo(0, &info);
  }
  std::string log() { return dir.read("module.log"); }
};

struct FaultCase {
  const char* name;
  devsim::Fault fault;
  // Handed to injectFault as the delay; 0 for the faults in the table that need none.
  int delayMs;
};

// Found by GoogleTest through the argument's namespace; without it a failure would print the raw
// bytes of the struct.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

// Takes WithParamInterface and not TestWithParam, because the fixture already derives from
// testing::Test and a second such base would be ambiguous.
class FaultThenRecovery : public ExchangeFaults, public testing::WithParamInterface<FaultCase> {};

TEST_P(FaultThenRecovery, FailsOnceThenWorks) {
  sim.injectFault(kSerial, GetParam().fault, 1, GetParam().delayMs);
  EXPECT_EQ(tokenInfo(), CKR_FUNCTION_FAILED);
  EXPECT_NE(log().find("ERROR : "), std::string::npos);
  // A late reply may still arrive; it must not be taken for the next answer.
  sim.waitUntilIdle(kSerial);
  CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
  ASSERT_EQ(C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_OK);
  CK_SESSION_INFO info;
  EXPECT_EQ(C_GetSessionInfo(session, &info), CKR_OK);
  EXPECT_EQ(tokenInfo(), CKR_OK);
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultThenRecovery,
                         testing::Values(FaultCase{"NoAnswer", devsim::Fault::NoAnswer, 0},
                                         FaultCase{"LateAnswer", devsim::Fault::LateAnswer, kLateAnswerMs},
                                         FaultCase{"Disconnect", devsim::Fault::Disconnect, 0},
                                         FaultCase{"Garbage", devsim::Fault::Garbage, 0},
                                         FaultCase{"MissingRv", devsim::Fault::MissingRv, 0},
                                         FaultCase{"OverlongLabel", devsim::Fault::OverlongField, 0}),
                         [](const testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

TEST_F(ExchangeFaults, NoAnswerIsLogged) {
  sim.injectFault(kSerial, devsim::Fault::NoAnswer);
  EXPECT_EQ(tokenInfo(), CKR_FUNCTION_FAILED);
  EXPECT_NE(log().find("ERROR : no response from transport.\n"), std::string::npos) << log();
}

TEST_F(ExchangeFaults, SplitReplyWithinTheTimeoutIsOneAnswer) {
  // The delay of 100 ms has to stay below the configured time-out, or this turns into a time-out
  // case.
  sim.injectFault(kSerial, devsim::Fault::SplitReply, 1, 100);
  EXPECT_EQ(tokenInfo(), CKR_OK);
}

TEST_F(ExchangeFaults, UnplugThenReplug) {
  sim.unplug(kSerial);
  // Any error will do for the call that discovers the loss; from the next call on, the code has to
  // say that the token is absent.
  EXPECT_NE(tokenInfo(), CKR_OK);
  EXPECT_EQ(tokenInfo(), CKR_TOKEN_NOT_PRESENT);
  sim.replug(kSerial);
  EXPECT_EQ(tokenInfo(), CKR_OK);
}

TEST_F(ExchangeFaults, RequestTooLargeForTheBufferIsNotSent) {
  Session session(0);
  // Opening the session sends requests too; clearing them here lets the empty list below speak for
  // the login alone.
  sim.clearLogs(kSerial);
  std::string pin(3000, '1');
  EXPECT_EQ(session.login(CKU_USER, pin), CKR_DATA_LEN_RANGE);
  EXPECT_TRUE(sim.requests(kSerial).empty());
  EXPECT_NE(log().find("ERROR : stream full\n"), std::string::npos);
}

TEST_F(ExchangeFaults, ReplyLargerThanTheBufferFails) {
  // A well-framed reply of 3000 bytes: more than one exchange buffer holds.
  std::vector<std::vector<uint8_t>> reports;
  std::vector<uint8_t> first(64, 0);
  first[0] = 0x02;
  first[1] = 0x00;
  // The length is little-endian: 3000 is 0x0BB8, so B8 goes first and 0B second. The zero in byte
  // 4 is its top byte.
  first[2] = 3000 & 0xFF;
  first[3] = 3000 >> 8;
  reports.push_back(first);
  // The first report holds 59 bytes behind a 5-byte header, later ones 62 behind 2 bytes. The
  // remaining 2941 bytes take 48 more reports, 49 in all.
  for (size_t sent = 59; sent < 3000; sent += 62) {
    std::vector<uint8_t> next(64, 0);
    next[0] = 0x02;
    next[1] = 0x01;
    reports.push_back(next);
  }
  sim.answerNextWithReports(kSerial, reports);
  EXPECT_EQ(tokenInfo(), CKR_FUNCTION_FAILED);
  // Works only if no report of the oversized reply is left to be read as this answer.
  EXPECT_EQ(tokenInfo(), CKR_OK);
}

}  // namespace

// A device or daemon that fails an exchange fails that one call; the
// connection is started afresh, so the next call gets its own answer.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "exchange_timeout.h"
#include "framed_simulator.h"
#include "p11.h"

using testing_support::Framing;
using testing_support::FramedSimulator;

namespace {

// Exchanges wait the normal time-out for an answer; late answers come well
// after it.
nlohmann::json configWithTimeout() {
  return {{"logging", {{"loglevel", 30}, {"logfile", "module.log"}}}, {"timeout", testing_support::kExchangeTimeoutMs}};
}

size_t occurrences(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

bool sigpipeAtDefault() {
  struct sigaction current;
  return sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL;
}

CK_RV tokenInfo() {
  CK_TOKEN_INFO info;
  const CK_RV rv = C_GetTokenInfo(0, &info);
  if (rv == CKR_OK) {
    EXPECT_EQ(testing_support::field(info.serialNumber), testing_support::padded("1F0000000009", 16));
  }
  return rv;
}

class ExchangeFault : public ::testing::TestWithParam<Framing> {};

// A TLS connection that heard nothing stays in step: the next call gets
// past the answer still owed on it and is answered there, without a new
// connection; USB devices are opened again.
TEST_P(ExchangeFault, SilentDeviceFailsTheCallAndTheNextWorks) {
  FramedSimulator device(GetParam(), testing_support::defaultDevice(), configWithTimeout());
  testing_support::Initialized init;
  ASSERT_EQ(tokenInfo(), CKR_OK);
  device.sim().injectFault(device.name(), devsim::Fault::NoAnswer);
  EXPECT_EQ(tokenInfo(), CKR_FUNCTION_FAILED);
  EXPECT_EQ(tokenInfo(), CKR_OK);

  if (GetParam() == Framing::Tls) {
    const std::string log = device.dir().read("module.log");
    EXPECT_EQ(occurrences(log, "tls read failed: -26624"), 1u) << log;  // the read time-out
    EXPECT_EQ(occurrences(log, "Connecting to localhost:"), 1u) << log;
    EXPECT_EQ(occurrences(log, "the device owes 1 answers; getting past them"), 1u) << log;
  }
}

TEST_P(ExchangeFault, LateAnswerIsNeverTakenForTheNextCall) {
  FramedSimulator device(GetParam(), testing_support::defaultDevice(), configWithTimeout());
  testing_support::Initialized init;
  device.sim().injectFault(device.name(), devsim::Fault::LateAnswer, 1, testing_support::kLateAnswerMs);
  EXPECT_EQ(tokenInfo(), CKR_FUNCTION_FAILED);

  // The device answers the late token information while this request waits;
  // an exchange that kept the old connection would read that answer here.
  testing_support::Session session(0);
  ASSERT_NE(session.handle(), CK_INVALID_HANDLE);
  CK_SESSION_INFO info;
  ASSERT_EQ(C_GetSessionInfo(session.handle(), &info), CKR_OK);
  EXPECT_EQ(info.state, CKS_RW_PUBLIC_SESSION);
}

TEST_P(ExchangeFault, ConnectionCutMidReplyFailsTheCall) {
  FramedSimulator device(GetParam(), testing_support::defaultDevice(), configWithTimeout());
  testing_support::Initialized init;
  device.sim().injectFault(device.name(), devsim::Fault::Disconnect);
  EXPECT_EQ(tokenInfo(), CKR_FUNCTION_FAILED);
  EXPECT_EQ(tokenInfo(), CKR_OK);
}

TEST_P(ExchangeFault, ConnectionClosedByTheDeviceFailsOneCallAndTheProcessLives) {
  ASSERT_TRUE(sigpipeAtDefault());  // a SIGPIPE would end this test program
  FramedSimulator device(GetParam(), testing_support::defaultDevice(), configWithTimeout());
  testing_support::Initialized init;
  ASSERT_EQ(tokenInfo(), CKR_OK);

  // Unplugging cuts every open connection; the daemon hangs up.
  device.sim().unplug(device.name());
  device.sim().replug(device.name());
  EXPECT_EQ(tokenInfo(), CKR_FUNCTION_FAILED);
  EXPECT_EQ(tokenInfo(), CKR_OK);
  EXPECT_TRUE(sigpipeAtDefault());
}

INSTANTIATE_TEST_SUITE_P(Framings, ExchangeFault, ::testing::ValuesIn(testing_support::allFramings()),
                         [](const ::testing::TestParamInfo<Framing>& info) { return testing_support::framingName(info); });

}  // namespace

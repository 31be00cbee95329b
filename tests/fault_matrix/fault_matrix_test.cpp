// Every fault the simulator can inject, at each representative call, in each
// framing: the call fails the way it is documented to (or succeeds, where the
// whole answer still arrives in time), and the same call on the same slot
// works afterwards. The sanitizer build checks that nothing crashes or leaks.
#include <gtest/gtest.h>

#include "exchange_timeout.h"
#include "framed_simulator.h"
#include "p11.h"
#include "representative_calls.h"
#include "vexor.pb.h"

using testing_support::Framing;

namespace {

// The normal exchange time-out, which the set-up never comes near: the
// silent and late faults wait it out. The second half of a split answer
// comes well within it.
constexpr int kSplitPauseMs = 100;

nlohmann::json configuration() {
  return {{"logging", {{"loglevel", 50}, {"logfile", "module.log"}}},
          {"timeout", testing_support::kExchangeTimeoutMs}};
}

struct FaultCase {
  const char* name;
  devsim::Fault fault;
  int delayMs;    // the fault's wait, after which the device is done with the request
  bool unplug;    // instead of a fault: the device is unplugged before the call
};

const std::vector<FaultCase>& faultCases() {
  static const std::vector<FaultCase> faults = {
      {"NoAnswer", devsim::Fault::NoAnswer, 0, false},
      {"LateAnswer", devsim::Fault::LateAnswer, testing_support::kLateAnswerMs, false},
      {"Disconnect", devsim::Fault::Disconnect, 0, false},
      {"Garbage", devsim::Fault::Garbage, 0, false},
      {"MissingRv", devsim::Fault::MissingRv, 0, false},
      {"OverlongField", devsim::Fault::OverlongField, 0, false},
      {"SplitReply", devsim::Fault::SplitReply, kSplitPauseMs, false},
      {"ShortRandom", devsim::Fault::ShortRandom, 0, false},
      {"Unplug", devsim::Fault::NoAnswer, 0, true},
  };
  return faults;
}

struct MatrixCase {
  Framing framing;
  const FaultCase* fault;
  const fault_matrix::RepresentativeCall* call;
  CK_RV expected;
  // The daemon hung up while answering, yet the answer looked whole. It
  // lacks what the call returns, and the host resets the connection with
  // it: the next exchange connects afresh instead of finding the hang-up.
  bool nextCallAfterHangUp = false;
};

void PrintTo(const MatrixCase& c, std::ostream* out) {
  *out << testing_support::framingName(c.framing) << " " << c.fault->name << " " << c.call->name;
}

// Fills in what the call answers under the fault; false when the fault does
// not apply to the call.
bool expectedResult(MatrixCase& c) {
  const devsim::Fault fault = c.fault->fault;
  c.expected = CKR_FUNCTION_FAILED;
  if (c.fault->unplug) return true;
  // Only random numbers have a length the host asked for and can check.
  if (fault == devsim::Fault::ShortRandom) return c.call->function == FN_GENERATE_RANDOM;
  // The simulator makes a field one byte longer than the request's field 11
  // says, but a search asks for a count of handles, not of bytes: that answer
  // is a short, well-formed list of handles.
  if (fault == devsim::Fault::OverlongField) return c.call->function != FN_FIND_OBJECTS;
  // Reports and frames carry the answer's length, so the host waits for the
  // rest; over TLS an answer is one record, and half of one is no answer.
  if (fault == devsim::Fault::SplitReply && c.framing != Framing::Tls) c.expected = CKR_OK;
  // Half of a session answer over TLS is the result code alone, an answer in
  // its own right; it lacks the session handle, which the host refuses and
  // resets the connection.
  if ((fault == devsim::Fault::SplitReply || fault == devsim::Fault::Disconnect) && c.framing == Framing::Tls &&
      c.call->function == FN_OPEN_SESSION) {
    c.expected = CKR_DEVICE_ERROR;
    c.nextCallAfterHangUp = fault == devsim::Fault::Disconnect;
  }
  return true;
}

std::vector<MatrixCase> matrix() {
  std::vector<MatrixCase> cases;
  for (Framing framing : testing_support::allFramings())
    for (const FaultCase& fault : faultCases())
      for (const fault_matrix::RepresentativeCall& call : fault_matrix::representativeCalls()) {
        MatrixCase c{framing, &fault, &call, CKR_OK};
        if (expectedResult(c)) cases.push_back(c);
      }
  return cases;
}

std::string caseName(const ::testing::TestParamInfo<MatrixCase>& info) {
  return std::string(testing_support::framingName(info.param.framing)) + "_" + info.param.fault->name + "_" +
         info.param.call->name;
}

class FaultMatrix : public ::testing::TestWithParam<MatrixCase> {};

TEST_P(FaultMatrix, CallFailsAsDocumentedAndTheSlotGoesOn) {
  const MatrixCase& c = GetParam();
  testing_support::FramedSimulator device(c.framing, testing_support::defaultDevice(), configuration());
  devsim::Simulator& sim = device.sim();
  testing_support::Initialized init;
  fault_matrix::CallContext context(testing_support::defaultDevice().serial, sim.userPin());
  ASSERT_NO_FATAL_FAILURE(context.startOver());
  ASSERT_NO_FATAL_FAILURE(context.createKey());
  ASSERT_NO_FATAL_FAILURE(c.call->prepare(context));

  sim.clearLogs(device.name());
  if (c.fault->unplug) {
    sim.unplug(device.name());
  } else {
    sim.injectFault(device.name(), c.fault->fault, 1, c.fault->delayMs);
  }
  EXPECT_EQ(c.call->call(context), c.expected);

  const std::vector<devsim::Message> requests = sim.requests(device.name());
  if (c.fault->unplug) {
    EXPECT_TRUE(requests.empty());
    // The device is gone: it is no longer even found, unless a daemon stands
    // between the host and it.
    CK_TOKEN_INFO info;
    EXPECT_EQ(C_GetTokenInfo(0, &info), c.framing == Framing::Tls ? CKR_FUNCTION_FAILED : CKR_TOKEN_NOT_PRESENT);
    sim.replug(device.name());
  } else {
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front().function(), c.call->function);  // the fault hit the call's own request
  }
  // Whatever the device still sends about the broken request arrives before
  // the next call: none of it may be taken for that call's answer.
  sim.waitUntilIdle(device.name());

  if (c.nextCallAfterHangUp) {
    CK_TOKEN_INFO info;
    EXPECT_EQ(C_GetTokenInfo(0, &info), CKR_OK);
  }
  ASSERT_NO_FATAL_FAILURE(context.startOver());
  ASSERT_NO_FATAL_FAILURE(c.call->prepare(context));
  EXPECT_EQ(c.call->call(context), CKR_OK);
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultMatrix, ::testing::ValuesIn(matrix()), caseName);

}  // namespace

// A PyKCS11 program that forks, its child loading the module again and
// ending normally: against libvexor.so on the simulator, in the framing of
// the registration, and against SoftHSM2 loaded directly, the reference,
// where the same script passes. Its child works in a session of its own,
// or also logs in and out as a prefork server's worker does: the parent's
// login is the parent's, which the child's C_Logout does not end.
#include <gtest/gtest.h>

#include "framed_simulator.h"
#include "test_framing.h"
#include "tools.h"
#include "work_dir.h"

namespace {

using testing_support::runTool;
using testing_support::ToolRun;

struct TChildCase {
  const char* name;
  const char* work;  // the script's third argument
};

void PrintTo(const TChildCase& c, std::ostream* out) { *out << c.name; }

const TChildCase kChildCases[] = {
    {"ChildLoadsTheModuleAgain", ""},
    {"ChildLogsInAndOutAsAWorker", "worker"},
};

std::string forkScript(const std::string& module, const std::string& pin, const std::string& work) {
  return "/usr/bin/python3 " PYKCS11_FORK_SCRIPT " " + module + " " + pin + " " + work;
}

void expectAllPassed(const ToolRun& run) {
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output.find("FAILED"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("passed: the parent's session is still logged in"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("passed: the parent's session still works"), std::string::npos) << run.output;
}

class PyKcs11Fork : public ::testing::TestWithParam<TChildCase> {};

TEST_P(PyKcs11Fork, OnTheDevice) {
  testing_support::FramedSimulator device(testing_support::testFraming());
  expectAllPassed(runTool(forkScript(testing_support::modulePath(), device.sim().userPin(), GetParam().work)));
}

TEST_P(PyKcs11Fork, OnSoftHsm2) {
  VEXOR_SKIP_UNLESS_FRAMING(testing_support::Framing::HidReport, "SoftHSM2 is loaded directly, without a device");
  testing_support::ScopedWorkDir dir;
  dir.write("softhsm2.conf", "directories.tokendir = " + dir.file("tokens") + "\nobjectstore.backend = file\n");
  const std::string environment = "SOFTHSM2_CONF=" + dir.file("softhsm2.conf") + " ";
  ToolRun made = runTool("mkdir " + dir.file("tokens") + " && " + environment +
                         "softhsm2-util --init-token --free --label reference --pin 123456 --so-pin 12345678");
  ASSERT_EQ(made.status, 0) << made.output;
  expectAllPassed(runTool(environment + forkScript(SOFTHSM_LIBRARY, "123456", GetParam().work)));
}

INSTANTIATE_TEST_SUITE_P(Children, PyKcs11Fork, ::testing::ValuesIn(kChildCases),
                         [](const ::testing::TestParamInfo<TChildCase>& info) { return std::string(info.param.name); });

}  // namespace

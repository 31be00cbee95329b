// PyKCS11, as a user's program signs and encrypts a file: one call each
// (C_Sign, C_Encrypt and C_Decrypt asked for the length first) of an input
// larger than one request to the device. Against libvexor.so on the
// simulator, in the framing of the registration, and against SoftHSM2 loaded
// directly, the reference token: the same script passes on both.
#include <gtest/gtest.h>

#include "framed_simulator.h"
#include "test_framing.h"
#include "tools.h"
#include "work_dir.h"

namespace {

using testing_support::runTool;
using testing_support::ToolRun;

std::string oneCallScript(const std::string& module, const std::string& pin) {
  return "/usr/bin/python3 " PYKCS11_SCRIPT " " + module + " " + pin;
}

void expectAllPassed(const ToolRun& run) {
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output.find("FAILED"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("passed: decrypted back"), std::string::npos) << run.output;
}

TEST(PyKcs11, OneCallSignAndEncryptOnTheDevice) {
  testing_support::FramedSimulator device(testing_support::testFraming());
  expectAllPassed(runTool(oneCallScript(testing_support::modulePath(), device.sim().userPin())));
}

TEST(PyKcs11, OneCallSignAndEncryptOnSoftHsm2) {
  VEXOR_SKIP_UNLESS_FRAMING(testing_support::Framing::HidReport, "SoftHSM2 is loaded directly, without a device");
  testing_support::ScopedWorkDir dir;
  dir.write("softhsm2.conf", "directories.tokendir = " + dir.file("tokens") + "\nobjectstore.backend = file\n");
  const std::string environment = "SOFTHSM2_CONF=" + dir.file("softhsm2.conf") + " ";
  ToolRun made = runTool("mkdir " + dir.file("tokens") + " && " + environment +
                         "softhsm2-util --init-token --free --label reference --pin 123456 --so-pin 12345678");
  ASSERT_EQ(made.status, 0) << made.output;
  expectAllPassed(runTool(environment + oneCallScript(SOFTHSM_LIBRARY, "123456")));
}

}  // namespace

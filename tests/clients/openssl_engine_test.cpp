// OpenSSL with the pkcs11 engine over libvexor.so, in the framing of the
// registration: a signature made with a device key, and a certificate
// signing request signed by one, and a TLS server stopped by a signal. The
// engine ends without C_Finalize; its login must end with it all the same.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "framed_simulator.h"
#include "test_framing.h"
#include "tool_run.h"
#include "tools.h"
#include "work_dir.h"

namespace {

using namespace device_testing;
using testing_support::runTool;
using testing_support::ToolRun;

// An OpenSSL configuration that loads the engine and points it at the module.
std::string engineConfiguration() {
  return "openssl_conf = openssl_init\n"
         "[openssl_init]\n"
         "engines = engine_section\n"
         "[engine_section]\n"
         "pkcs11 = pkcs11_section\n"
         "[pkcs11_section]\n"
         "engine_id = pkcs11\n"
         "dynamic_path = " PKCS11_ENGINE "\n"
         "MODULE_PATH = " + testing_support::modulePath() + "\n"
         "init = 0\n";
}

// Whether the process still runs: neither gone nor a zombie that nobody
// has waited for yet (the server was started by a shell that has ended).
bool bRunning(pid_t pid) {
  const std::string stat = testing_support::readFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t name = stat.rfind(')');
  return name != std::string::npos && name + 2 < stat.size() && stat[name + 2] != 'Z';
}

struct EngineRig {
  testing_support::FramedSimulator device{testing_support::testFraming()};
  const testing_support::ScopedWorkDir& dir = device.dir();
  const devsim::Simulator& sim = device.sim();

  EngineRig() { writeFile(dir.file("openssl.cnf"), engineConfiguration()); }

  std::string openssl(const std::string& arguments) const {
    return "OPENSSL_CONF=" + dir.file("openssl.cnf") + " openssl " + arguments;
  }
  std::string keyUri(const std::string& label) const {
    return "\"pkcs11:object=" + label + ";type=private;pin-value=" + sim.userPin() + "\"";
  }
  void makeKeyPair(const std::string& keyType, const std::string& label) const {
    ToolRun made = runTool(pkcs11Tool(sim.userPin(), "--keypairgen --key-type " + keyType + " --id 07 --label " +
                                                            label));
    ASSERT_EQ(made.status, 0) << made.output;
    ToolRun exported = runTool(exportPublicKey(sim.userPin(), label, "public.pem"));
    ASSERT_EQ(exported.status, 0) << exported.output;
  }
  // The next program without a login sees the public key only, and one
  // that logs in is not told that the user already is.
  void expectNoLoginLeft() const {
    ToolRun listed = runTool("pkcs11-tool --module " + testing_support::modulePath() + " -O");
    ASSERT_EQ(listed.status, 0) << listed.output;
    EXPECT_NE(listed.output.find("Public Key Object"), std::string::npos) << listed.output;
    EXPECT_EQ(listed.output.find("Private Key Object"), std::string::npos) << listed.output;
    ToolRun loggedIn = runTool(pkcs11Tool(sim.userPin(), "-O"));
    ASSERT_EQ(loggedIn.status, 0) << loggedIn.output;
    EXPECT_NE(loggedIn.output.find("Private Key Object"), std::string::npos) << loggedIn.output;
  }
};

TEST(OpenSslEngine, SignsWithADeviceKey) {
  EngineRig rig;
  ASSERT_NO_FATAL_FAILURE(rig.makeKeyPair("rsa:2048", "enginekey"));
  writeFile(rig.dir.file("data"), "signed by the device through the engine\n");
  ToolRun signature = runTool(rig.openssl("dgst -sha256 -engine pkcs11 -keyform engine -sign " +
                                             rig.keyUri("enginekey") + " -out signature data"));
  ASSERT_EQ(signature.status, 0) << signature.output;
  rig.expectNoLoginLeft();
  ToolRun verified = runTool("openssl dgst -sha256 -verify public.pem -signature signature data");
  EXPECT_EQ(verified.status, 0) << verified.output;
  EXPECT_NE(verified.output.find("Verified OK"), std::string::npos) << verified.output;
}

struct CsrCase {
  const char* name;
  const char* keyType;
};

class OpenSslCsr : public ::testing::TestWithParam<CsrCase> {};

TEST_P(OpenSslCsr, SignedByADeviceKeyVerifies) {
  EngineRig rig;
  ASSERT_NO_FATAL_FAILURE(rig.makeKeyPair(GetParam().keyType, "csrkey"));
  ToolRun request = runTool(rig.openssl("req -new -engine pkcs11 -keyform engine -key " + rig.keyUri("csrkey") +
                                           " -subj /CN=Device-key/O=Calderix -sha256 -out request.pem"));
  ASSERT_EQ(request.status, 0) << request.output;
  rig.expectNoLoginLeft();
  ToolRun verified = runTool("openssl req -verify -in request.pem -noout");
  EXPECT_EQ(verified.status, 0) << verified.output;
  EXPECT_NE(verified.output.find("verify OK"), std::string::npos) << verified.output;

  // The request carries the device key's public half.
  ToolRun requestKey = runTool("openssl req -in request.pem -pubkey -noout -out request-key.pem");
  ASSERT_EQ(requestKey.status, 0) << requestKey.output;
  ToolRun deviceKey = runTool("openssl pkey -pubin -in public.pem -out device-key.pem");
  ASSERT_EQ(deviceKey.status, 0) << deviceKey.output;
  EXPECT_EQ(runTool("cmp request-key.pem device-key.pem").status, 0);
}

INSTANTIATE_TEST_SUITE_P(KeyTypes, OpenSslCsr,
                         ::testing::Values(CsrCase{"Rsa2048", "rsa:2048"}, CsrCase{"EcP256", "EC:prime256v1"}),
                         [](const auto& info) { return std::string(info.param.name); });

// As a service manager stops a TLS server that signs with a device key:
// `openssl s_server` on the engine, logged in through its key's URI and
// ended by SIGTERM, which no library can catch. Its session, and the login
// it held, are closed by the next program that loads the module.
TEST(OpenSslServer, StoppedBySigtermLeavesNoLoginBehind) {
  EngineRig rig;
  ASSERT_NO_FATAL_FAILURE(rig.makeKeyPair("EC:prime256v1", "serverkey"));
  ToolRun certificate = runTool(rig.openssl("req -new -x509 -days 1 -subj /CN=device -engine pkcs11 -keyform engine "
                                           "-key " + rig.keyUri("serverkey") + " -out server.pem"));
  ASSERT_EQ(certificate.status, 0) << certificate.output;

  ToolRun started = runTool(rig.openssl("s_server -accept 0 -naccept 1 -engine pkcs11 -keyform engine -key " +
                                        rig.keyUri("serverkey") +
                                        " -cert server.pem > server.log 2>&1 & echo $! > server.pid"));
  ASSERT_EQ(started.status, 0) << started.output;
  const pid_t server = std::stoi(rig.dir.read("server.pid"));
  // Listening, its key loaded and its login made; then stopped.
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (rig.dir.read("server.log").find("ACCEPT") == std::string::npos && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_NE(rig.dir.read("server.log").find("ACCEPT"), std::string::npos) << rig.dir.read("server.log");
  ASSERT_EQ(::kill(server, SIGTERM), 0);
  while (bRunning(server) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_FALSE(bRunning(server));

  rig.expectNoLoginLeft();
}

}  // namespace

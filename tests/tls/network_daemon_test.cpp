// libvexor configured for the networked device daemon: one slot, and the
// daemon is trusted only with a certificate for its host from the CA file.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "p11.h"
#include "test_certificates.h"
#include "tls_peer.h"
#include "work_dir.h"

using testing_support::ServerCertificate;

namespace {

// Runs the module against a TLS peer through a generated vexorconfig.json and judges the result
// from the slot list, the token flag and module.log. Each test makes a scratch directory and
// writes its configuration there before Initialized is constructed. A daemon that cannot be used
// still leaves slot 0 listed, only without a token, whereas a transport section lacking the CA
// bundle leads to no slot at all. The log checks tell the causes of failure apart, since the flag
// alone looks the same for each.
std::string daemonConfig(int port, const std::string& caFile) {
  nlohmann::json config = {
      {"logging", {{"loglevel", 10}, {"logfile", "module.log"}}},
      {"transport", {{"address", "localhost"}, {"port", port}, {"cacertbundle", caFile}}},
  };
  return config.dump();
}

// One row of the parameterised test. An accepted certificate leaves reason empty, because only the
// refusal branch reads it.
struct CertificateCase {
  ServerCertificate kind;
  bool accepted;
  const char* reason;  // the verification text when refused
};

// GoogleTest finds this overload by argument-dependent lookup and prints the certificate's name in
// failure messages instead of the raw bytes of the struct.
void PrintTo(const CertificateCase& c, std::ostream* out) { *out << testing_support::certificateName(c.kind); }

class DaemonCertificate : public ::testing::TestWithParam<CertificateCase> {};

TEST_P(DaemonCertificate, DecidesWhetherTheSlotHasItsToken) {
  const CertificateCase& c = GetParam();
  testing_support::ScopedWorkDir dir("");
  testing_support::TestCertificates certificates(dir.path());
  testing_support::TlsPeer daemon(certificates.server(c.kind));
  dir.write("vexorconfig.json", daemonConfig(daemon.port(), certificates.caFile()));

  // Declared outside the block so that the flags can still be checked once Initialized has gone
  // out of scope.
  CK_SLOT_INFO info;
  {
    testing_support::Initialized init;
    // Checked for refused certificates too: a failed verification must not remove the slot, only
    // its token.
    ASSERT_EQ(testing_support::slotList(), std::vector<CK_SLOT_ID>{0});
    ASSERT_EQ(C_GetSlotInfo(0, &info), CKR_OK);
  }
  const std::string log = dir.read("module.log");
  // Expected in both branches, which shows that the network transport was chosen before the
  // certificate was judged.
  EXPECT_NE(log.find("Connecting to IP transport."), std::string::npos);
  if (c.accepted) {
    EXPECT_EQ(info.flags & CKF_TOKEN_PRESENT, CKF_TOKEN_PRESENT);
    EXPECT_EQ(testing_support::field(info.slotDescription), testing_support::padded("Vexor", 64));
    EXPECT_EQ(log.find("Certificate verification failed"), std::string::npos) << log;
  } else {
    EXPECT_EQ(info.flags & CKF_TOKEN_PRESENT, 0u);
    // Matching the specific reason keeps a certificate from passing this test by being refused for
    // some other defect.
    EXPECT_NE(log.find(std::string("Certificate verification failed: ") + c.reason), std::string::npos) << log;
    EXPECT_NE(log.find("connection failed"), std::string::npos) << log;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Verification, DaemonCertificate,
    ::testing::Values(
        CertificateCase{ServerCertificate::Good, true, ""},
        CertificateCase{ServerCertificate::Sha1Signed, true, ""},
        CertificateCase{ServerCertificate::WrongHost, false,
                        "The certificate Common Name (CN) does not match with the expected CN"},
        CertificateCase{ServerCertificate::UntrustedCa, false, "The certificate is not correctly signed by the trusted CA"},
        CertificateCase{ServerCertificate::Expired, false, "The certificate validity has expired"},
        CertificateCase{ServerCertificate::Rsa1024, false,
                        "The certificate is signed with an unacceptable key (eg bad curve, RSA too short)."}),
    [](const ::testing::TestParamInfo<CertificateCase>& info) {
      // GoogleTest allows only letters, digits and underscores in parameter names, so a name like
      // a-b has to become a_b.
      std::string name = testing_support::certificateName(info.param.kind);
      for (char& ch : name)
        if (ch == '-') ch = '_';
      return name;
    });

TEST(NetworkDaemon, UnreachableDaemonStillGivesOneSlotWithoutToken) {
  testing_support::ScopedWorkDir dir("");
  testing_support::TestCertificates certificates(dir.path());
  int closedPort;
  {
    // Borrows a port number that was free a moment ago: the peer listens on it, and its destructor
    // at the end of the block closes the listener, so a later connect is refused.
    testing_support::TlsPeer gone(certificates.server(ServerCertificate::Good));
    closedPort = gone.port();
  }
  dir.write("vexorconfig.json", daemonConfig(closedPort, certificates.caFile()));

  testing_support::Initialized init;
  ASSERT_EQ(testing_support::slotList(), std::vector<CK_SLOT_ID>{0});
  CK_SLOT_INFO info;
  ASSERT_EQ(C_GetSlotInfo(0, &info), CKR_OK);
  EXPECT_EQ(info.flags & CKF_TOKEN_PRESENT, 0u);
  CK_TOKEN_INFO token;
  // The slot query succeeds without a daemon, but a query about the token itself has to report
  // that there is none.
  EXPECT_EQ(C_GetTokenInfo(0, &token), CKR_TOKEN_NOT_PRESENT);
  EXPECT_NE(dir.read("module.log").find("connect returned -68"), std::string::npos);  // connection refused
}

TEST(NetworkDaemon, MissingCaFileIsReportedAndNoConnectionMade) {
  testing_support::ScopedWorkDir dir("");
  testing_support::TestCertificates certificates(dir.path());
  // A working daemon with a good certificate, so the missing CA file is the only thing that can
  // keep the token away.
  testing_support::TlsPeer daemon(certificates.server(ServerCertificate::Good));
  dir.write("vexorconfig.json", daemonConfig(daemon.port(), dir.file("nowhere.pem")));

  {
    testing_support::Initialized init;
    ASSERT_EQ(testing_support::slotList(), std::vector<CK_SLOT_ID>{0});
    CK_SLOT_INFO info;
    ASSERT_EQ(C_GetSlotInfo(0, &info), CKR_OK);
    EXPECT_EQ(info.flags & CKF_TOKEN_PRESENT, 0u);
  }
  EXPECT_NE(dir.read("module.log").find("Failed to open ca cert file " + dir.file("nowhere.pem") + "."),
            std::string::npos);
  // The peer counts a connection as soon as it is accepted, before the handshake, so zero rules
  // out even an attempt that broke off early.
  EXPECT_EQ(daemon.acceptedConnections(), 0u);
}

// An address and port alone do not select the network transport. The vid and pid name a USB device
// that is not there, so the empty slot list shows USB was searched, as the network transport would
// have listed slot 0.
TEST(NetworkDaemon, AddressWithoutCaBundleKeepsUsb) {
  testing_support::ScopedWorkDir dir("");
  dir.write("vexorconfig.json",
            R"({"logging": {"loglevel": 10, "logfile": "module.log"},
                "transport": {"address": "localhost", "port": 4443, "vid": 1, "pid": 1}})");
  {
    testing_support::Initialized init;
    EXPECT_TRUE(testing_support::slotList().empty());  // no USB device 0001:0001
  }
  const std::string log = dir.read("module.log");
  EXPECT_NE(log.find("Failed to parse config"), std::string::npos);
  EXPECT_EQ(log.find("Connecting to IP transport."), std::string::npos);
}

}  // namespace

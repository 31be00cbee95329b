#pragma once

#include <string>

namespace testing_support {

// Server certificates for TLS tests, each a different reason to trust or
// refuse a daemon.
enum class ServerCertificate {
  Good,         // for "localhost", chains to the CA file
  WrongHost,    // chains to the CA file, names another host
  UntrustedCa,  // for "localhost", issued by a CA outside the CA file
  Expired,      // for "localhost", validity ended yesterday
  Rsa1024,      // for "localhost", 1024-bit RSA key
  Sha1Signed,   // for "localhost", signed with SHA-1
};

const char* certificateName(ServerCertificate kind);

struct ServerIdentity {
  std::string certificateFile;  // PEM
  std::string keyFile;          // PEM, unencrypted
};

// A test CA and the server certificates it issues, made with OpenSSL in a
// directory of the caller's choice.
class TestCertificates {
 public:
  // Makes the CA and writes its certificate as "ca.pem" (the CA file).
  explicit TestCertificates(const std::string& directory);
  ~TestCertificates();
  TestCertificates(const TestCertificates&) = delete;
  TestCertificates& operator=(const TestCertificates&) = delete;

  const std::string& caFile() const { return m_caFile; }
  // Writes "<name>.crt.pem" and "<name>.key.pem" when first asked for.
  ServerIdentity server(ServerCertificate kind);

 private:
  struct Authority;
  std::string m_directory;
  std::string m_caFile;
  Authority* m_trusted;
  Authority* m_untrusted = nullptr;  // made on first use
};

}  // namespace testing_support

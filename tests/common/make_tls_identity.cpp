// Makes the networked daemon's identity for the device tests: a CA file and a
// certificate for "localhost" with its key, in the directory given. Making
// them takes longer than all else a TLS test does, so the build makes them
// once; an identity that is still valid for a month is kept.
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <ctime>
#include <exception>
#include <filesystem>
#include <string>

#include "test_certificates.h"

namespace {

constexpr long kMonth = 30L * 24 * 60 * 60;

bool validForAMonth(const std::string& certificateFile) {
  FILE* file = std::fopen(certificateFile.c_str(), "r");
  if (file == nullptr) return false;
  X509* certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  if (certificate == nullptr) return false;
  std::time_t inAMonth = std::time(nullptr) + kMonth;
  const bool valid = X509_cmp_time(X509_get0_notAfter(certificate), &inAMonth) > 0;
  X509_free(certificate);
  return valid;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
    return 2;
  }
  const std::string directory = argv[1];
  const char* kind = testing_support::certificateName(testing_support::ServerCertificate::Good);
  try {
    if (validForAMonth(directory + "/" + kind + ".crt.pem") && std::filesystem::exists(directory + "/ca.pem")) return 0;
    std::filesystem::remove_all(directory);
    testing_support::TestCertificates certificates(directory);
    certificates.server(testing_support::ServerCertificate::Good);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}

#pragma once

// Files, OpenSSL runs and the test CA of the toolbox tests.
#include <cstdint>
#include <string>
#include <vector>

#include "tools.h"

namespace toolbox_testing {

void writeFile(const std::string& path, const std::string& content);
std::string readFile(const std::string& path);
bool fileExists(const std::string& path);

// `openssl <arguments>` in the working directory; its status and output.
testing_support::ToolRun openssl(const std::string& arguments);

// Where the tests leave files for a person to look at:
// <build>/toolbox-artifacts/<backend>/.
std::string artifactsDir();
// Copies a file into artifactsDir() under `name`.
void keepArtifact(const std::string& path, const std::string& name);

// The engine link of the build tree's resources directory, kept mapped for
// the whole process (unloading the engine file leaks under LeakSanitizer).
std::string enginePath();

// A CA made with OpenSSL in the working directory: ca.pem and its key.
class CTestCa {
 public:
  CTestCa();
  const std::string& certificatePath() const { return m_certificate; }
  // Issues a certificate for the CSR file (the request's subject and key).
  void issue(const std::string& csrPath, const std::string& certificatePath) const;

 private:
  std::string m_certificate;
  std::string m_key;
};

// The bytes of a text as the toolbox takes object IDs.
std::vector<unsigned char> bytes(const std::string& text);

}  // namespace toolbox_testing

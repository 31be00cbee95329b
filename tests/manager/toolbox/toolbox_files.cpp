/*
 * Here are the small file helpers of the toolbox tests, the openssl runner, the engine loader and
 * a throwaway CA. Relative paths resolve against the current directory, which a rig sets to its
 * temporary one, so a rig is normally made first. Failures of the CA commands and of loading the
 * engine are thrown as exceptions carrying the reason.
 */
#include "toolbox_files.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "manager_environment.h"
#include "token_rig.h"

namespace toolbox_testing {

void writeFile(const std::string& path, const std::string& content) {
  // The temporary stream is closed at the end of this statement, so the content is on file before
  // a tool reads it.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool fileExists(const std::string& path) { return std::filesystem::exists(path); }

testing_support::ToolRun openssl(const std::string& arguments) {
  return testing_support::runTool("openssl " + arguments);
}

std::string artifactsDir() {
  // One directory per backend keeps the two runs from overwriting each other's files.
  std::string dir = std::string(TOOLBOX_ARTIFACTS_DIR) + "/" + backendName();
  std::filesystem::create_directories(dir);
  return dir;
}

void keepArtifact(const std::string& path, const std::string& name) {
  std::filesystem::copy_file(path, artifactsDir() + "/" + name, std::filesystem::copy_options::overwrite_existing);
}

std::string enginePath() {
  // The engine is loaded once per process. If the lambda throws, the static stays unset and the
  // next call tries again.
  static const std::string path = [] {
    std::string link = testing_support::buildResourcesDir() + "/pkcs11.so";
    if (dlopen(link.c_str(), RTLD_NOW | RTLD_NODELETE) == nullptr)
      throw std::runtime_error("cannot load the engine " + link);
    return link;
  }();
  return path;
}

// The paths are made absolute at once, so the CA stays usable after a change of the working
// directory.
CTestCa::CTestCa() : m_certificate(std::filesystem::absolute("ca.pem")), m_key(std::filesystem::absolute("ca.key")) {
  testing_support::ToolRun made =
      openssl("req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout '" + m_key + "' -out '" +
              m_certificate + "' -subj '/CN=Toolbox Test CA/O=Calderix Tests' -days 2");
  if (made.status != 0) throw std::runtime_error("openssl req failed: " + made.output);
}

void CTestCa::issue(const std::string& csrPath, const std::string& certificatePath) const {
  // One day of validity lies within the CA's two.
  testing_support::ToolRun issued = openssl("x509 -req -in '" + csrPath + "' -CA '" + m_certificate + "' -CAkey '" +
                                            m_key + "' -CAcreateserial -days 1 -out '" + certificatePath + "'");
  if (issued.status != 0) throw std::runtime_error("openssl x509 -req failed: " + issued.output);
}

std::vector<unsigned char> bytes(const std::string& text) {
  return std::vector<unsigned char>(text.begin(), text.end());
}

}  // namespace toolbox_testing

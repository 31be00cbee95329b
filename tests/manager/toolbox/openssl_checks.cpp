#include "openssl_checks.h"

#include <gtest/gtest.h>

#include "device_objects.h"
#include "toolbox_files.h"

namespace toolbox_testing {

::testing::AssertionResult requestVerifies(const std::string& csrPath) {
  testing_support::ToolRun run = openssl("req -verify -noout -in '" + csrPath + "'");
  if (run.status == 0 && run.output.find("verify OK") != std::string::npos) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << csrPath << ": " << run.output;
}

std::string requestPublicKey(const std::string& csrPath) {
  return openssl("req -noout -pubkey -in '" + csrPath + "'").output;
}

std::string requestText(const std::string& csrPath) { return openssl("req -noout -text -in '" + csrPath + "'").output; }

std::string devicePublicKey(const CTokenRig& rig, size_t token, const std::string& id) {
  testing_support::ToolRun exported =
      rig.pkcs11Tool(token, "--read-object --type pubkey --id " + hex(bytes(id)) + " -o device-public.der");
  EXPECT_EQ(exported.status, 0) << exported.output;
  return openssl("pkey -pubin -inform DER -in device-public.der").output;
}

::testing::AssertionResult opensslVerifies(const std::string& signaturePath, const std::string& dataPath, bool detached,
                                           bool binary, const std::string& caPath) {
  std::string arguments = "cms -verify -inform DER -in '" + signaturePath + "' -CAfile '" + caPath + "' -out /dev/null";
  if (detached) arguments += " -content '" + dataPath + "'";
  if (binary) arguments += " -binary";
  testing_support::ToolRun run = openssl(arguments);
  if (run.status == 0 && run.output.find("Verification successful") != std::string::npos)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "openssl " << arguments << ": " << run.output;
}

}  // namespace toolbox_testing

/*
 * Stores 2FA secrets on a token and has oathtool compute the codes expected for them,
 * independently of the manager. AddTwoFactorKey takes a secret's raw bytes, while Oathtool wants
 * the same bytes passed through HexOf first. PinChange leaves checking the tool's exit status to
 * its caller.
 */
#include "otp_test_keys.h"

#include <gtest/gtest.h>

#include <vector>

#include "cryptoutils/cryptoutils.h"
#include "vexor/module_loader.h"

namespace otp_testing {

void AddTwoFactorKey(CK_SLOT_ID slot, const std::string& serial, const std::string& pin, const std::string& id,
                     const std::string& secret) {
  CCryptoUtils toolbox(nullptr, serial);
  // Declared before the session and so destroyed after it: the session ends while the module is
  // still initialised.
  CModuleBracket module;
  ASSERT_EQ(module.rvInitialize(), CKR_OK);
  ManagedSession session;
  std::string err;
  ASSERT_EQ(toolbox.rvGetLoggedInSession(session, err, slot, pin, CKU_USER, CKF_SERIAL_SESSION | CKF_RW_SESSION),
            CKR_OK)
      << err;
  CK_OBJECT_HANDLE key = 0;
  ASSERT_EQ(toolbox.rvImportKey(session, "2fa", id, std::vector<unsigned char>(secret.begin(), secret.end()),
                                CKK_GENERIC_SECRET, true, &key),
            CKR_OK);
}

std::string HexOf(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  // Unsigned, since a negative char would index outside digits; '1' (0x31) becomes "31".
  for (unsigned char byte : bytes) {
    hex += digits[byte >> 4];
    hex += digits[byte & 0x0F];
  }
  return hex;
}

std::string Oathtool(const std::string& keyHex, int digits, uint64_t seconds) {
  testing_support::ToolRun run = testing_support::runTool("oathtool --totp -d " + std::to_string(digits) + " -N @" +
                                                          std::to_string(seconds) + " " + keyHex);
  EXPECT_EQ(run.status, 0) << run.output;
  // The tool ends its output with a line break, which would spoil an exact comparison with the
  // dialog's text.
  std::string code = run.output;
  while (!code.empty() && (code.back() == '\n' || code.back() == '\r')) code.pop_back();
  return code;
}

testing_support::ToolRun PinChange(CK_SLOT_ID slot, const std::string& pin, const std::string& newPin) {
  return testing_support::runTool("pkcs11-tool --module '" + testing_support::modulePath() + "' --slot " +
                                  std::to_string(slot) + " --login --pin " + pin + " --change-pin --new-pin " +
                                  newPin);
}

}  // namespace otp_testing

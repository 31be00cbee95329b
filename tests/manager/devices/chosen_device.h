// What the tests of a changed device and of a refused password share: the
// manager on simulated devices, the Tools commands' dialogs filled in as a
// user fills them, and the simulator's request log.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "gui_testing.h"

namespace devices_testing {

// Device function codes (tests/devsim/function_codes.h).
inline constexpr uint32_t kLogin = 13;
inline constexpr uint32_t kGetTokenInfo = 34;
inline constexpr uint32_t kSetDateTime = 46;

inline constexpr long kErrorStyle = wxOK | wxCENTRE | wxICON_EXCLAMATION;
inline constexpr long kInfoStyle = wxOK | wxCENTRE | wxICON_INFORMATION;
inline constexpr long kQuestionStyle = wxYES_NO | wxCENTRE | wxICON_QUESTION;

inline constexpr const char* kDeviceChanged =
    "The device has changed since the last refresh - please refresh the device list and try again.";
inline constexpr const char* kUserPasswordPrompt = "Please enter the user password";
inline constexpr const char* kUserPasswordCaption = "User password required";
// A base32 TOTP secret ("12345678901234567890", RFC 6238).
inline constexpr const char* kTotpSecret = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";

class CDevicesTest : public gui_testing::CManagerTest {
 public:
  using CManagerTest::Dialogs;
  using CManagerTest::LogText;
  using CManagerTest::Simulator;
  using CManagerTest::Window;

  // The user password as if proven on that device earlier.
  void CachePassword(const std::string& serial, const std::string& password);
  // Function codes a device received since its logs were last cleared.
  std::vector<uint32_t> Codes(const std::string& serial);
  // The PINs of the logins a device received since then, in order.
  std::vector<std::string> LoginPins(const std::string& serial);
  // Runs the event loop until every scripted dialog came and went and no
  // worker runs.
  void Settle();
  // A file in the working directory.
  std::string Work(const std::string& name) const { return WorkDir() + "/" + name; }
  // A self-signed certificate (cert.pem) and its RSA key (key.pem) in the
  // working directory, made by OpenSSL.
  void MakeCertificateAndKey();
  // The certificate and key of MakeCertificateAndKey on the device, under
  // the ID 01 and the label "signer", as another program puts them there
  // with the simulator's user PIN.
  void PutSigningCertificate();
  // The command of a menu item, or of the main window's button with that id.
  void Start(int id);
};

// The dialogs of the Tools commands, filled in and accepted, up to the
// command's device work (the user password prompt not included).
void EcKeyDialog(gui_testing::CDialogScript& script, const std::string& label);
void AesKeyDialog(gui_testing::CDialogScript& script, const std::string& label);
void RsaKeyDialog(gui_testing::CDialogScript& script, const std::string& label);
// The CSR dialog and the key pair ID prompt.
void CsrDialogs(gui_testing::CDialogScript& script, const std::string& keyId);
void CertificateImportDialogs(gui_testing::CDialogScript& script, const std::string& path);
// The key file, its identity and the key file's (empty) password.
void KeyImportDialogs(gui_testing::CDialogScript& script, const std::string& path);
void EnrolDialog(gui_testing::CDialogScript& script, const std::string& keyId);
// The code dialog on a device without 2FA keys: its message, then the dialog,
// which closes itself.
void NoTwoFactorKeysDialogs(gui_testing::CDialogScript& script);
// The readiness check's question answered with Yes, and the initialisation
// dialog filled in with these passwords and accepted; "Device Initialized."
// follows.
void InitialisationDialogs(gui_testing::CDialogScript& script, const std::string& soPin, const std::string& userPin);

}  // namespace devices_testing

/*
 * Builds the steps that the device tests share on top of the simulator and the scripted dialogs.
 * The fixture's methods prepare state (a cached password, a certificate and key) and later read
 * back what the simulated device received. The free functions queue the answers to one command's
 * dialogs in a CDialogScript. A test therefore queues its dialogs first, then calls Start, then
 * Settle, and only then looks at Codes or LoginPins.
 */
#include "chosen_device.h"

#include <wx/textctrl.h>

#include "c2fapindlg.h"
#include "enroll2fakey.h"
#include "generateeckeypairdlg.h"
#include "generatekeydlg.h"
#include "generatekeypairdlg.h"
#include "initializedlg.h"
#include "mainwindow.h"
#include "objectidentitydlg.h"
#include "requestcertdlg.h"
#include "tools.h"
#include "workertracker.h"

using gui_testing::CDialogScript;
using gui_testing::Click;

namespace devices_testing {

namespace {

// The cast gives null both for an id the dialog lacks and for a control that is not a text field.
// The ASSERT leaves only this helper, so the calling step still goes on to click OK.
void SetText(wxWindow* dialog, wxWindowID id, const std::string& text) {
  auto* field = dynamic_cast<wxTextCtrl*>(dialog->FindWindow(id));
  ASSERT_NE(field, nullptr) << "no text field " << id;
  field->SetValue(wxString::FromUTF8(text));
}

}  // namespace

// Sets the window's two cache fields directly, so no login reaches the device; the serial number
// records which device the password belongs to.
void CDevicesTest::CachePassword(const std::string& serial, const std::string& password) {
  Window().m_userPassword = password;
  Window().m_userSerial = serial;
}

std::vector<uint32_t> CDevicesTest::Codes(const std::string& serial) {
  std::vector<uint32_t> codes;
  for (const devsim::Message& request : Simulator().requests(serial)) codes.push_back(request.function());
  return codes;
}

std::vector<std::string> CDevicesTest::LoginPins(const std::string& serial) {
  std::vector<std::string> pins;
  for (const devsim::Message& request : Simulator().requests(serial)) {
    // Requests other than logins are skipped, but repeated logins stay as separate entries, so a
    // test can count how often one PIN was sent.
    if (request.function() != kLogin) continue;
    const std::vector<uint8_t> pin = request.bytes(4);
    pins.emplace_back(pin.begin(), pin.end());
  }
  return pins;
}

void CDevicesTest::Settle() {
  // All three conditions must hold at once: no dialog left in the script, no worker and no
  // progress dialog. After 60 seconds this fails the test but does not end it, and the extra 200
  // ms of pumping lets late events run.
  EXPECT_TRUE(gui_testing::PumpUntil(
      [&] { return Dialogs().Remaining() == 0 && CWorkerTracker::iWorkers() == 0 && !Window().m_progressDialog; },
      60000));
  gui_testing::PumpFor(200);
}

// The key is written unencrypted (-nodes), which is why KeyImportDialogs can answer the key
// password prompt with an empty string.
void CDevicesTest::MakeCertificateAndKey() {
  const testing_support::ToolRun made =
      testing_support::runTool("openssl req -x509 -newkey rsa:2048 -nodes -keyout '" + Work("key.pem") + "' -out '" +
                               Work("cert.pem") + "' -subj /CN=Imported -days 30");
  ASSERT_EQ(made.status, 0) << made.output;
}

void CDevicesTest::PutSigningCertificate() {
  MakeCertificateAndKey();
  const std::string tool =
      "pkcs11-tool --module '" + testing_support::modulePath() + "' --login --pin " + Simulator().userPin() + " ";
  // The order matters: the first two commands make the DER files that the last two write to the
  // device. Key and certificate share the ID 01, which pairs them.
  for (const std::string& command :
       {"openssl x509 -in '" + Work("cert.pem") + "' -outform DER -out '" + Work("cert.der") + "'",
        "openssl pkey -in '" + Work("key.pem") + "' -outform DER -out '" + Work("key.der") + "'",
        tool + "--write-object '" + Work("key.der") + "' --type privkey --id 01 --label signer",
        tool + "--write-object '" + Work("cert.der") + "' --type cert --id 01 --label signer"}) {
    const testing_support::ToolRun run = testing_support::runTool(command);
    ASSERT_EQ(run.status, 0) << command << "\n" << run.output;
  }
}

void CDevicesTest::Start(int id) {
  // A window with this id wins; only when there is none is the id sent as a menu command.
  if (wxWindow* button = Window().FindWindow(id)) {
    Click(button);
    return;
  }
  gui_testing::SendMenu(&Window(), id);
}

void EcKeyDialog(CDialogScript& script, const std::string& label) {
  // The step runs when the dialog opens, after this function has returned, so it captures the
  // label by value. The label "ec" gives the key ID "ec1".
  script.Run<CGenerateECKeyPairDlg>([=](CGenerateECKeyPairDlg& dialog) {
    SetText(&dialog, 10003, label);
    SetText(&dialog, 10004, label + "1");
    Click(&dialog, wxID_OK);
  });
}

void AesKeyDialog(CDialogScript& script, const std::string& label) {
  script.Run<CGenerateSymmetricKeyDlg>([=](CGenerateSymmetricKeyDlg& dialog) {
    dialog.m_keyLabelCtrl->SetValue(label);
    dialog.m_keyIdCtrl->SetValue(label + "1");
    Click(&dialog, wxID_OK);
  });
}

void RsaKeyDialog(CDialogScript& script, const std::string& label) {
  script.Run<CGenerateKeyPairDlg>([=](CGenerateKeyPairDlg& dialog) {
    dialog.m_keyLabelCtrl->SetValue(label);
    dialog.m_keyIdCtrl->SetValue(label + "1");
    Click(&dialog, wxID_OK);
  });
}

void CsrDialogs(CDialogScript& script, const std::string& keyId) {
  // The steps are queued in the order the command shows them: the request's subject first, then
  // the key pair ID.
  script
      .Run<CRequestCertDlg>([](CRequestCertDlg& dialog) {
        dialog.m_cnCtrl->SetValue("device.example.com");
        dialog.m_orgCtrl->SetValue("Calderix");
        dialog.m_emailCtrl->SetValue("ops@example.com");
        Click(&dialog, wxID_OK);
      })
      .Text("Please enter the ID of the key pair to sign the CSR with", "Key pair ID", keyId);
}

// Here the identity dialog comes before the file choice; KeyImportDialogs has them the other way
// round.
void CertificateImportDialogs(CDialogScript& script, const std::string& path) {
  script
      .Run<CObjectIdentityDlg>([](CObjectIdentityDlg& dialog) {
        dialog.m_objectLabelCtrl->SetValue("cert");
        dialog.m_objectIdCtrl->SetValue("c1");
        Click(&dialog, wxID_OK);
      })
      .File(path);
}

void KeyImportDialogs(CDialogScript& script, const std::string& path) {
  script.File(path)
      .Run<CObjectIdentityDlg>([](CObjectIdentityDlg& dialog) {
        dialog.m_objectLabelCtrl->SetValue("key");
        dialog.m_objectIdCtrl->SetValue("k1");
        Click(&dialog, wxID_OK);
      })
      .Password("Please enter the key file password (or leave empty if none set).", "Key password", "");
}

void EnrolDialog(CDialogScript& script, const std::string& keyId) {
  script.Run<CEnroll2FAKeyDlg>([=](CEnroll2FAKeyDlg& dialog) {
    SetText(&dialog, 10001, kTotpSecret);
    SetText(&dialog, 10002, keyId);
    Click(&dialog, wxID_OK);
  });
}

void NoTwoFactorKeysDialogs(CDialogScript& script) {
  // The second step is empty because the dialog closes without a click, yet it must be queued so
  // that the script expects that dialog.
  script.Message("No 2FA keys found - first enroll a key with the \"Enroll 2FA\" menu option.", "Error", kInfoStyle)
      .Run<C2FAPINDlg>([](C2FAPINDlg&) {});
}

// Ends with the accepted dialog; the caller queues the result box that follows.
void InitialisationDialogs(CDialogScript& script, const std::string& soPin, const std::string& userPin) {
  script
      .Message(
          "This device has not been initialized yet.\nInitialization is the process of configuring the PKCS11 "
          "functionality of the device and allows you to select the Admin and User passwords.\nDo you want to "
          "initialize it now?",
          "Initialize the device", kQuestionStyle, wxID_YES)
      .Run<CInitializeDlg>([=](CInitializeDlg& dialog) {
        dialog.m_soPasswordCtrl->SetValue(wxString::FromUTF8(soPin));
        dialog.m_userPasswordCtrl->SetValue(wxString::FromUTF8(userPin));
        Click(&dialog, wxID_OK);
      });
}

}  // namespace devices_testing

// Import commands of the Tools menu: an X.509 certificate, an RSA private
// key, and a TOTP secret as the device's 2FA key.
#include <wx/filedlg.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/textdlg.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "chosenfile.h"
#include "cryptoutils/cryptoutils.h"
#include "devicechange.h"
#include "enroll2fakey.h"
#include "mainwindow.h"
#include "messageboxes.h"
#include "objectidentitydlg.h"
#include "secretwipe.h"
#include "toolcommands.h"
#include "totpsecret.h"
#include "vexor/module_loader.h"
#include "vexorconfigapp.h"

namespace {

// The path of a file to read, or empty when the user cancelled.
wxString ChooseFileToRead(wxWindow* parent, const wxString& title, const wxString& wildcard) {
  wxFileDialog chooser(parent, title, wxEmptyString, wxEmptyString, wildcard, wxFD_OPEN, wxDefaultPosition,
                       wxDefaultSize, "filedlg");
  return chooser.ShowModal() == wxID_OK ? chooser.GetPath() : wxString();
}

// A changed device has a message of its own, so that result is sorted out first. What remains is
// either a success or a failure, and a failure is logged together with the file's path but shown
// without it.
void vReportImport(wxWindow* parent, CK_RV rv, const std::string& error, const wxString& path) {
  if (bToldDeviceChanged(parent, rv)) return;
  if (rv == CKR_OK) {
    vShowInfo(parent, _("Import completed."));
    return;
  }
  // The error text is taken as UTF-8, and the cast makes the code match %lx whatever the width of
  // CK_RV. CKR_PIN_INCORRECT, for instance, appears as 0xa0.
  const wxString message = wxString::Format(_("Import failed: %s (error code: 0x%lx)"), wxString::FromUTF8(error),
                                            static_cast<unsigned long>(rv));
  wxLogMessage(_("Import of %s failed: %s"), path, message);
  vShowError(parent, message);
}

}  // namespace

// The label and ID are asked for before the file, and cancelling either step ends the command
// without a message. Unlike the two commands below, this handler does not ask for the user
// password.
void CMainWindow::OnImportCertMiClick(wxCommandEvent&) {
  vRunCommand(this, [this] {
    if (m_slots.empty()) {
      vShowError(this, _("No device selected"));
      return;
    }
    CObjectIdentityDlg identity(this, ID_CMAINWINDOW, _("Object Identity"), wxDefaultPosition, kParameterDialogSize,
                                kParameterDialogStyle);
    if (identity.ShowModal() != wxID_OK) return;
    const wxString path =
        ChooseFileToRead(this, _("Select the certificate PEM file"), "PEM files (*.pem;*.crt)|*.pem;*.crt");
    std::string local;
    // The empty path of a cancelled chooser is tested first, so the file check runs only on a real
    // choice. The import below works from local, while path is kept for the messages.
    if (path.empty() || !bChosenFileOrTell(this, path, EChosenFile::Certificate, local)) return;

    CCryptoUtils crypto(&wxGetApp(), SelectedSerial());
    std::string error;
    // A named copy is needed because rvImportCert takes a mutable pointer and a length, and the
    // bytes must outlive the call. The ID goes in as typed, not as hex: "01" is passed as the two
    // bytes 0x30 0x31.
    std::string id = identity.m_objectId.utf8_string();
    const CK_RV rv =
        crypto.rvImportCert(error, GetSelectedSlotID(), identity.m_objectLabel.utf8_string(),
                            reinterpret_cast<unsigned char*>(id.data()), static_cast<CK_ULONG>(id.size()), local);
    vReportImport(this, rv, error, path);
  });
}

// The file is chosen and checked before anything is typed, so an unsuitable file ends the command
// early. Then come the label and ID, the key file's password and last the user password, and a
// cancelled dialog before the import leaves the device untouched.
void CMainWindow::OnImportPrivateKeyClick(wxCommandEvent&) {
  vRunCommand(this, [this] {
    if (m_slots.empty()) {
      vShowError(this, _("No device selected"));
      return;
    }
    const wxString path = ChooseFileToRead(this, _("Select the key file"), "Key files (*.pem;*.key)|*.pem;*.key");
    std::string local;
    if (path.empty() || !bChosenFileOrTell(this, path, EChosenFile::PrivateKey, local)) return;
    CObjectIdentityDlg identity(this, ID_CMAINWINDOW, _("Object Identity"), wxDefaultPosition, kParameterDialogSize,
                                kParameterDialogStyle);
    identity.m_infoText->SetLabel(_("Enter a label and ID for the imported key."));
    if (identity.ShowModal() != wxID_OK) return;
    // An empty answer stands for a key file without a password.
    wxPasswordEntryDialog keyPasswordPrompt(this, _("Please enter the key file password (or leave empty if none set)."),
                                            _("Key password"), wxEmptyString, wxOK | wxCANCEL | wxCENTRE);
    if (keyPasswordPrompt.ShowModal() != wxID_OK) return;
    // Taken once, outside the lambda below, because that lambda can run again after a refused user
    // password and needs the same key file password each time.
    std::string keyPassword = TakeSecretUtf8(keyPasswordPrompt);

    CCryptoUtils crypto(&wxGetApp(), SelectedSerial());
    std::string error;
    // The optional stays empty when there was no result to report, for example because no password
    // was given. The command then ends silently.
    const std::optional<CK_RV> rv = rvWithUserPassword(this, [&](const std::string& password) {
      return crypto.rvImportPrivateKey(error, keyPassword, password, GetSelectedSlotID(),
                                       identity.m_objectLabel.utf8_string(), identity.m_objectId.utf8_string(), local);
    });
    // Wiped only after the last attempt, but before the report, so the password does not stay in
    // memory while a message box is open.
    vWipeSecret(keyPassword);
    if (rv) vReportImport(this, *rv, error, path);
  });
}

// The readiness gate comes first and may offer to initialise the device. The typed secret is
// decoded before the user password is asked for, so a mistyped key costs no login. Each attempt
// then initialises the module, logs in, imports the key and finalises the module again.
void CMainWindow::OnEnroll2faMiClick(wxCommandEvent&) {
  vRunCommand(this, [this] {
    if (!isInitialized()) return;
    CEnroll2FAKeyDlg dialog(this, ID_CMAINWINDOW, _("Enroll 2FA Key"), wxDefaultPosition, kParameterDialogSize,
                            kParameterDialogStyle);
    if (dialog.ShowModal() != wxID_OK) return;
    std::vector<unsigned char> secret;
    std::string keyText = TakeSecretUtf8(dialog.m_key);
    const bool decoded = bDecodeTotpSecret(keyText, secret);
    // Wiped before the decoding result is looked at, so the typed text goes on the failing path
    // too.
    vWipeSecret(keyText);
    if (!decoded) {
      vShowError(this, _("Failed to decode base32 key."));
      return;
    }
    CCryptoUtils crypto(&wxGetApp(), SelectedSerial());
    // A refused password is asked again outside this bracket: it is closed
    // before the outcome is shown.
    const std::optional<CK_RV> rv = rvWithUserPassword(this, [&](const std::string& password) {
      CK_RV result = g_ptr->C_Initialize(nullptr);
      if (result == CKR_OK) {
        ManagedSession session;
        std::string error;
        // PKCS #11 allows token objects to be created only in a read-write session, hence
        // CKF_RW_SESSION beside the mandatory serial flag.
        result = crypto.rvGetLoggedInSession(session, error, GetSelectedSlotID(), password, CKU_USER,
                                             CKF_RW_SESSION | CKF_SERIAL_SESSION);
        // The ID as typed, in UTF-8: the code dialog reads it as UTF-8 too.
        CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
        // After a failed login the import is skipped, and the login's own code is what the lambda
        // returns.
        if (result == CKR_OK)
          result = crypto.rvImportKey(session, "2fa", dialog.m_keyId.utf8_string(), secret, CKK_GENERIC_SECRET,
                                      dialog.m_privateCheck->GetValue(), &key);
        // The session has to be closed while the module is still initialised, so this comes before
        // C_Finalize.
        session.vClose();
      }
      // Also after a failed C_Initialize: the next command starts afresh.
      g_ptr->C_Finalize(nullptr);
      return result;
    });
    vWipeSecret(secret);
    // The empty optional must be tested first, since the tests after it dereference rv.
    if (!rv || bToldDeviceChanged(this, *rv)) return;
    if (*rv != CKR_OK)
      vShowError(this, wxString::Format(_("Failed to import key, error code: 0x%lx"), static_cast<unsigned long>(*rv)));
    else
      vShowInfo(this, _("2FA Key imported successfully."));
  });
}

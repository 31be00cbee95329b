// Certificate request commands of the Tools menu: a CSR signed by a device
// key, and the networked daemon's certificate requested with a software key.
#include <wx/filedlg.h>
#include <wx/intl.h>
#include <wx/textdlg.h>
#include <wx/valtext.h>

#include <algorithm>
#include <optional>
#include <string>

#include "cryptoutils/cryptoutils.h"
#include "devicechange.h"
#include "mainwindow.h"
#include "messageboxes.h"
#include "requestcertdlg.h"
#include "savefile.h"
#include "secretwipe.h"
#include "toolcommands.h"
#include "vexor/module_loader.h"
#include "vexorconfigapp.h"

namespace {

// Builds the bit mask handed to rvGenerateCSRHSMWithExistingKey. Each ticked box sets its own
// flag, so digital signature and non-repudiation ticked together give both bits, and no tick gives
// 0.
TKeyExtensions KeyUsageOf(const CRequestCertDlg& dialog) {
  TKeyExtensions usage = 0;
  if (dialog.m_digitalSignatureCheck->GetValue()) usage |= KEY_USAGE_DIGITAL_SIGNATURE;
  if (dialog.m_certSigningCheck->GetValue()) usage |= KEY_USAGE_CERTIFICATE_SIGNING;
  if (dialog.m_nonRepudiationCheck->GetValue()) usage |= KEY_USAGE_NON_REPUDIATION;
  return usage;
}

// The subject of an accepted dialog; false, after an error box, when it
// still finds its fields invalid.
bool bSubjectOf(CRequestCertDlg& dialog, wxWindow* parent, std::string& subject) {
  // A non-empty error, not the returned text, marks the fields as invalid. On that path subject
  // stays as the caller passed it.
  wxString error;
  const wxString text = dialog.GetSubject(error);
  if (!error.empty()) {
    vShowError(parent, error);
    return false;
  }
  subject = text.utf8_string();
  return true;
}

}  // namespace

// Everything the user must supply (subject, key ID, password) is gathered before the device signs,
// and the target file is asked for last. Cancelling any of the dialogs ends the command at that
// point; cancelling the file dialog discards a finished CSR, while the key pair stays on the
// device.
void CMainWindow::OnGenerateCsrMiClick(wxCommandEvent&) {
  vRunCommand(this, [this] {
    if (m_slots.empty()) {
      vShowError(this, _("No device selected"));
      return;
    }
    const CK_SLOT_ID slot = GetSelectedSlotID();
    CRequestCertDlg dialog(this, ID_CMAINWINDOW, _("Certificate details"), wxDefaultPosition, kParameterDialogSize,
                           kParameterDialogStyle);
    dialog.m_introText->SetLabel(_("Please provide the details for the certificate request."));
    dialog.m_emailNote->SetLabel(wxEmptyString);
    if (dialog.ShowModal() != wxID_OK) return;
    std::string subject;
    if (!bSubjectOf(dialog, this, subject)) return;

    wxTextEntryDialog idPrompt(this, _("Please enter the ID of the key pair to sign the CSR with"), _("Key pair ID"),
                               wxEmptyString, wxOK | wxCANCEL | wxCENTRE);
    // The validator refuses an empty ID and anything but letters and digits when OK is pressed, so
    // keyId holds at least one byte below.
    idPrompt.SetTextValidator(wxTextValidator(wxFILTER_EMPTY | wxFILTER_ALPHANUMERIC));
    if (idPrompt.ShowModal() != wxID_OK) return;
    std::string keyId = idPrompt.GetValue().utf8_string();

    CCryptoUtils crypto(&wxGetApp(), SelectedSerial());
    std::string error, csr;
    // The lambda can run twice: rvWithUserPassword calls it again when the device refuses a cached
    // password. Everything it captures by reference must therefore still be valid for a second
    // run, and error and csr are read only after the last one.
    const std::optional<CK_RV> rv = rvWithUserPassword(this, [&](const std::string& password) {
      return crypto.rvGenerateCSRHSMWithExistingKey(slot, subject, reinterpret_cast<unsigned char*>(keyId.data()),
                                                    static_cast<CK_ULONG>(keyId.size()), password, error, csr,
                                                    KeyUsageOf(dialog));
    });
    // The empty optional has to be tested first, since *rv is read right after it. Both cases end
    // silently because the user has already been told or has cancelled the prompt.
    if (!rv || bToldDeviceChanged(this, *rv)) return;
    if (*rv != CKR_OK) {
      vShowError(this,
                 wxString::Format(_("Failed to generate certificate signing request: %s"), wxString::FromUTF8(error)));
      return;
    }

    wxFileDialog chooser(this, _("Save the key CSR file"), wxEmptyString, wxEmptyString, "CSR files (*.csr)|*.csr",
                         wxFD_SAVE | wxFD_OVERWRITE_PROMPT, wxDefaultPosition, wxDefaultSize, "filedlg");
    if (chooser.ShowModal() != wxID_OK) return;
    bSaveFileOrTell(this, chooser.GetPath(), csr, _("Cannot save csr in file '%s'."));
  });
}

// Unlike the CSR command, this one makes a fresh key pair in software, so no user password is
// asked. The private key must reach a file before the request is sent; otherwise a certificate
// could be issued for a key nobody holds.
void CMainWindow::OnRequestCertMiClick(wxCommandEvent&) {
  vRunCommand(this, [this] {
    if (!gs_vexorFunctions.flag) {
      vShowError(this, _("Function not available - not an Calderix device."));
      return;
    }
    if (m_slots.empty()) {
      vShowError(this, _("No device selected"));
      return;
    }
    CRequestCertDlg dialog(this, ID_CMAINWINDOW, _("Request Vexor Daemon Certificate"), wxDefaultPosition,
                           kParameterDialogSize, kParameterDialogStyle);
    // The usage boxes are hidden because bGenerateCSR takes no usage flags, and KeyUsageOf is not
    // called here.
    dialog.HideKeyUsage();
    if (dialog.ShowModal() != wxID_OK) return;
    std::string subject;
    if (!bSubjectOf(dialog, this, subject)) return;

    CCryptoUtils crypto(&wxGetApp(), std::string());  // a software key: no device
    std::string csr, privateKey;
    if (!crypto.bGenerateCSR(subject, csr, privateKey)) {
      vShowError(this, _("Failed to generate certificate signing request."));
      return;
    }
    wxFileDialog chooser(this, _("Save the key PEM file"), wxEmptyString, wxEmptyString, "PEM files (*.pem)|*.pem",
                         wxFD_SAVE | wxFD_OVERWRITE_PROMPT, wxDefaultPosition, wxDefaultSize, "filedlg");
    // The && skips the save when the chooser is cancelled, so saved is true only after a
    // successful write. Mode 0600 limits the unencrypted key file to its owner.
    const bool saved = chooser.ShowModal() == wxID_OK &&
                       bSaveFileOrTell(this, chooser.GetPath(), privateKey, _("Cannot save pem in file '%s'."), 0600);
    // The key lives on only in the file chosen; without it no request goes out.
    vWipeSecret(privateKey);
    if (saved) SendCertRequest(dialog.m_email.utf8_string(), csr);
  });
}

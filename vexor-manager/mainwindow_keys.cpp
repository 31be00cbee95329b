// Key generation commands of the Tools menu: EC and symmetric keys on the
// main thread, RSA key pairs on a worker thread under a progress dialog.
#include <wx/intl.h>

#include <optional>
#include <string>

#include "cryptoutils/cryptoutils.h"
#include "devicechange.h"
#include "generateeckeypairdlg.h"
#include "generatekeydlg.h"
#include "generatekeypairdlg.h"
#include "mainwindow.h"
#include "messageboxes.h"
#include "toolcommands.h"
#include "vexorconfigapp.h"
#include "workerthread.h"

namespace {

// The EC and symmetric commands: the readiness gate, their dialog, the user
// password, then `generate` (the toolbox's call, made on the main thread)
// with its result shown: the toolbox's error text in `failure`, or `success`.
template <class Dialog, class Generate>
void vGenerateKey(CMainWindow* window, const wxString& caption, const wxString& failure, const wxString& success,
                  Generate generate) {
  vRunCommand(window, [&] {
    if (!window->isInitialized()) return;
    Dialog dialog(window, ID_CMAINWINDOW, caption, wxDefaultPosition, kParameterDialogSize, kParameterDialogStyle);
    if (dialog.ShowModal() != wxID_OK) return;
    const CK_SLOT_ID slot = window->GetSelectedSlotID();
    CCryptoUtils crypto(&wxGetApp(), window->SelectedSerial());
    std::string error;
    const std::optional<CK_RV> rv = window->rvWithUserPassword(
        window, [&](const std::string& password) { return generate(crypto, dialog, slot, password, error); });
    if (!rv || bToldDeviceChanged(window, *rv)) return;
    if (*rv != CKR_OK)
      vShowError(window, wxString::Format(failure, wxString::FromUTF8(error)));
    else
      vShowInfo(window, success);
  });
}

}  // namespace

void CMainWindow::OnGenerateEcMiClick(wxCommandEvent&) {
  vGenerateKey<CGenerateECKeyPairDlg>(
      this, _("Generate EC Key Pair"), _("Failed to generate EC Key Pair: %s"), _("EC Key Pair generated."),
      [](CCryptoUtils& crypto, CGenerateECKeyPairDlg& dialog, CK_SLOT_ID slot, const std::string& password,
         std::string& error) {
        std::string unused;
        return crypto.rvGenerateECKeyPair(error, slot, password, dialog.m_keyLabel.utf8_string(),
                                          dialog.m_keyId.utf8_string(), static_cast<EECCurve>(dialog.m_curve),
                                          dialog.m_bits, true, dialog.m_private, dialog.m_extractable, unused);
      });
}

void CMainWindow::OnGenerateSymMiClick(wxCommandEvent&) {
  vGenerateKey<CGenerateSymmetricKeyDlg>(
      this, _("Generate Symmetric Key"), _("Failed to generate Key: %s"), _("Key generated."),
      [](CCryptoUtils& crypto, CGenerateSymmetricKeyDlg& dialog, CK_SLOT_ID slot, const std::string& password,
         std::string& error) {
        CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
        return crypto.rvGenerateKey(error, slot, &key, password, dialog.m_keyLabel.utf8_string(),
                                    dialog.m_keyId.utf8_string(), static_cast<int>(dialog.m_bits), dialog.m_private,
                                    dialog.m_extractable);
      });
}

void CMainWindow::OnGenerateKeypairMiClick(wxCommandEvent&) {
  vRunCommand(this, [this] {
    if (m_slots.empty()) {
      vShowError(this, _("No device selected"));
      return;
    }
    CGenerateKeyPairDlg dialog(this, ID_CMAINWINDOW, _("Generate RSA Key Pair"), wxDefaultPosition,
                               kParameterDialogSize, kParameterDialogStyle);
    if (dialog.ShowModal() != wxID_OK) return;
    // The thread's login could only report a refused password after the
    // fact: it is proven here first, where a refused one is forgotten and
    // asked again like every command's.
    CCommandPasswordScope command(*this);
    wxString failure;
    const std::optional<CK_RV> proven =
        rvWithUserPassword(this, [&](const std::string& password) { return rvProveUserPassword(password, failure); });
    if (!proven || bToldDeviceChanged(this, *proven)) return;
    if (!bLoginUsable(*proven)) {
      // As the thread's own failure would show.
      vShowInfo(this, failure);
      return;
    }
    const std::string& password = GetUserPassword(this);  // the one just proven, or let pass

    // The thread gets copies of everything; the dialog goes when this returns.
    CWorkerThread* worker = new CWorkerThread(this, JOB_GENERATE_KEYPAIR);
    if (!bCreateWorker(worker)) return;
    worker->m_slot = GetSelectedSlotID();
    worker->m_serial = SelectedSerial();
    worker->m_password = password;
    worker->m_bits = dialog.m_keySizeSpin->GetValue();
    worker->m_label = dialog.m_keyLabel.utf8_string();
    worker->m_keyId = dialog.m_keyId.utf8_string();
    worker->m_private = dialog.m_privateBox->GetValue();
    worker->m_extractable = dialog.m_extractableBox->GetValue();
    bRunUnderProgress(worker, _("Please wait while the key is being generated..."));
  });
}

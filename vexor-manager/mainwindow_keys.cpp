// Key generation commands of the Tools menu: EC and symmetric keys on the
// main thread, RSA key pairs on a worker thread under a progress dialog.
#include <wx/intl.h>

#include <string>

#include "cryptoutils/cryptoutils.h"
#include "generateeckeypairdlg.h"
#include "generatekeydlg.h"
#include "generatekeypairdlg.h"
#include "mainwindow.h"
#include "messageboxes.h"
#include "pulsingprogress.h"
#include "toolcommands.h"
#include "vexorconfigapp.h"
#include "workerthread.h"

void CMainWindow::OnGenerateEcMiClick(wxCommandEvent&) {
  vRunCommand(this, [this] {
    if (!isInitialized()) return;
    CGenerateECKeyPairDlg dialog(this, ID_CMAINWINDOW, _("Generate EC Key Pair"), wxDefaultPosition,
                                 kParameterDialogSize, kParameterDialogStyle);
    if (dialog.ShowModal() != wxID_OK) return;
    const CK_SLOT_ID slot = GetSelectedSlotID();
    const std::string& password = GetUserPassword(this);
    if (password.empty()) return;

    CCryptoUtils crypto(&wxGetApp());
    std::string error, unused;
    const CK_RV rv = crypto.rvGenerateECKeyPair(error, slot, password, dialog.m_keyLabel.utf8_string(),
                                                dialog.m_keyId.utf8_string(), static_cast<EECCurve>(dialog.m_curve),
                                                dialog.m_bits, true, dialog.m_private, dialog.m_extractable, unused);
    if (rv != CKR_OK)
      vShowError(this, wxString::Format(_("Failed to generate EC Key Pair: %s"), wxString::FromUTF8(error)));
    else
      vShowInfo(this, _("EC Key Pair generated."));
  });
}

void CMainWindow::OnGenerateSymMiClick(wxCommandEvent&) {
  vRunCommand(this, [this] {
    if (!isInitialized()) return;
    CGenerateSymmetricKeyDlg dialog(this, ID_CMAINWINDOW, _("Generate Symmetric Key"), wxDefaultPosition,
                                    kParameterDialogSize, kParameterDialogStyle);
    if (dialog.ShowModal() != wxID_OK) return;
    const CK_SLOT_ID slot = GetSelectedSlotID();
    const std::string& password = GetUserPassword(this);
    if (password.empty()) return;

    CCryptoUtils crypto(&wxGetApp());
    std::string error;
    CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
    const CK_RV rv = crypto.rvGenerateKey(error, slot, &key, password, dialog.m_keyLabel.utf8_string(),
                                          dialog.m_keyId.utf8_string(), static_cast<int>(dialog.m_bits),
                                          dialog.m_private, dialog.m_extractable);
    if (rv != CKR_OK)
      vShowError(this, wxString::Format(_("Failed to generate Key: %s"), wxString::FromUTF8(error)));
    else
      vShowInfo(this, _("Key generated."));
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
    const std::string& password = GetUserPassword(this);
    if (password.empty()) return;

    // The thread gets copies of everything; the dialog goes when this returns.
    CWorkerThread* worker = new CWorkerThread(this, JOB_GENERATE_KEYPAIR);
    if (!bCreateWorker(worker)) return;
    m_progressDialog =
        new CPulsingProgressDialog(_("Progress dialog"), _("Please wait while the key is being generated..."), this);
    worker->m_slot = GetSelectedSlotID();
    worker->m_password = password;
    worker->m_bits = dialog.m_keySizeSpin->GetValue();
    worker->m_label = dialog.m_keyLabel.utf8_string();
    worker->m_keyId = dialog.m_keyId.utf8_string();
    worker->m_private = dialog.m_privateBox->GetValue();
    worker->m_extractable = dialog.m_extractableBox->GetValue();
    if (!bRunWorker(worker)) {
      // No event will come to close it.
      m_progressDialog->Destroy();
      m_progressDialog = nullptr;
    }
  });
}

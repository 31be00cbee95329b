// The main window's file signing and verification commands, and the file
// the system asks it to open.
#include <wx/filename.h>
#include <wx/intl.h>

#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "cryptoutils/cryptoutils.h"
#include "devicechange.h"
#include "mainwindow.h"
#include "messageboxes.h"
#include "signaturedialogs.h"
#include "signfiledlg.h"
#include "verifyfiledlg.h"
#include "vexor/module_loader.h"
#include "vexorconfigapp.h"

namespace {

// Opens the dialogs for signing a file and for verifying one. Signing passes the device gate,
// lists the token's certificates under the user password and opens its dialog only if at least one
// could be read. Verification asks for neither device nor password, and a file event leads to the
// same dialog with the signature already filled in.
const CK_ULONG kMaxCertificates = 256;

// Each readable certificate of the slot's token (CKA_ID and CKA_LABEL) into
// the dialog's two lists, in the order of the search. The module is
// initialised for the listing only.
CK_RV rvListCertificates(CSignfileDlg& dialog, CK_SLOT_ID slot, const std::string& serial, const std::string& password,
                         std::string& err) {
  CCryptoUtils toolbox(&wxGetApp(), serial);
  // Declared before the session, so that the session is destroyed first and the module is
  // finalised after it.
  CModuleBracket module;
  CK_RV rv = module.rvInitialize();
  if (rv != CKR_OK) {
    err = "Failed to initialize.";
    return rv;
  }
  ManagedSession session;
  rv = toolbox.rvGetLoggedInSession(session, err, slot, password, CKU_USER, CKF_SERIAL_SESSION);
  if (rv != CKR_OK) return rv;
  CK_OBJECT_HANDLE handles[kMaxCertificates];
  // Goes in as the capacity of handles and comes back as the number found. The loop still caps it,
  // so a count of 300 would read 256 handles and not run past the array.
  CK_ULONG count = kMaxCertificates;
  rv = toolbox.rvFindByClass(session, CKO_CERTIFICATE, handles, &count);
  if (rv != CKR_OK) return rv;
  for (CK_ULONG i = 0; i < std::min(count, kMaxCertificates); ++i) {
    // Fresh for each certificate: an empty attribute leaves its vector as it was.
    std::vector<unsigned char> id, label;
    std::string ignored;
    // Both attributes are read before either list grows. A certificate that fails is skipped
    // whole, and position i in m_certIds stays the certificate at position i in m_certChoice.
    if (toolbox.rvLoadObjectAttribValue(ignored, session.handle, handles[i], CKA_ID, id) != CKR_OK) continue;
    if (toolbox.rvLoadObjectAttribValue(ignored, session.handle, handles[i], CKA_LABEL, label) != CKR_OK) continue;
    dialog.m_certIds.push_back(id);
    // The length is passed because the attribute has no terminating null.
    dialog.m_certChoice->Append(wxString::FromUTF8(reinterpret_cast<const char*>(label.data()), label.size()));
  }
  return CKR_OK;
}

}  // namespace

void CMainWindow::OnSignFileMiClick(wxCommandEvent&) {
  if (!isInitialized()) return;

  // The dialog's signing takes the password of the listing.
  CCommandPasswordScope command(*this);
  CSignfileDlg dialog(this, ID_CMAINWINDOW, _("Sign file"), wxDefaultPosition, wxSize(600, 300),
                      wxCAPTION | wxSYSTEM_MENU | wxRESIZE_BORDER | wxTAB_TRAVERSAL);
  std::string err;
  std::optional<CK_RV> rv;
  try {
    // A refused password can make the listing run again with another one. Nothing is appended
    // before the login succeeds, so the repeat starts with empty lists.
    rv = rvWithUserPassword(this, [&](const std::string& password) {
      return rvListCertificates(dialog, GetSelectedSlotID(), SelectedSerial(), password, err);
    });
  } catch (const std::exception& e) {
    vShowError(this, wxString::FromUTF8(e.what()));
    return;
  }
  if (!rv || bToldDeviceChanged(this, *rv)) return;
  if (*rv != CKR_OK) {
    vShowError(this, wxString::Format(_("Failed to enumerate device certificates: \n%s\n"), FailureDetail(err)));
    return;
  }
  // Also reached when the token holds certificates but none had a readable ID and label.
  if (dialog.m_certChoice->IsEmpty()) {
    vShowError(this, _("No valid certificates found on device."));
    return;
  }
  dialog.m_certChoice->SetSelection(0);
  wxCommandEvent none;
  // SetSelection sends no event in wxWidgets, so the handler is called by hand to bring the dialog
  // in line with the first certificate.
  dialog.OnCertChoiceSelected(none);
  dialog.CentreOnParent(wxBOTH);
  dialog.ShowModal();
}

void CMainWindow::OnVerifyFileMiClick(wxCommandEvent&) {
  CVerifyfileDlg dialog(this, ID_CMAINWINDOW, _("Verify file"), wxDefaultPosition, wxSize(600, 300),
                        wxCAPTION | wxSYSTEM_MENU | wxRESIZE_BORDER | wxTAB_TRAVERSAL);
  dialog.CentreOnParent(wxBOTH);
  dialog.ShowModal();
}

void CMainWindow::OnFileEvent(wxCommandEvent& event) {
  CVerifyfileDlg dialog(this, ID_CMAINWINDOW, _("Verify file"), wxDefaultPosition, wxSize(600, 300),
                        wxCAPTION | wxSYSTEM_MENU | wxRESIZE_BORDER | wxTAB_TRAVERSAL);
  dialog.CentreOnParent(wxBOTH);
  dialog.m_signaturePicker->SetFileName(wxFileName(event.GetString()));
  // Follows the picker's assignment, so that the update works from the new signature name before
  // the dialog is shown.
  dialog.DoUpdateGUIOnSourceFileChanged();
  dialog.ShowModal();
}

// The main window's one-time code and FIDO2 commands.
#include <wx/intl.h>

#include <exception>

#include "c2fapindlg.h"
#include "fido2settings.h"
#include "mainwindow.h"
#include "messageboxes.h"

void CMainWindow::On2faButtonClick(wxCommandEvent&) {
  if (!isInitialized()) return;
  // The dialog's login takes the password asked here.
  CCommandPasswordScope command(*this);
  if (GetUserPassword(this).empty()) return;
  try {
    C2FAPINDlg dialog(this, ID_CMAINWINDOW, _("Generate 2FA PIN"), wxDefaultPosition, wxSize(400, 300),
                      wxCAPTION | wxCLOSE_BOX | wxTAB_TRAVERSAL);
    dialog.ShowModal();
  } catch (const std::exception& e) {
    // Its toolbox could not seed the random generator.
    vShowError(this, wxString::FromUTF8(e.what()));
  }
}

void CMainWindow::OnFidoMiClick(wxCommandEvent&) {
  CFIDO2SettingsDlg dialog(this, ID_CMAINWINDOW, _("FIDO2 Authenticator"), wxDefaultPosition, wxSize(400, 300),
                           wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX | wxTAB_TRAVERSAL);
  dialog.CentreOnParent(wxBOTH);
  dialog.ShowModal();
}

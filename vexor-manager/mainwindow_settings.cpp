// The device settings button and the object browser command.
#include <wx/intl.h>

#include <exception>

#include "cryptoutils/cryptoutils.h"
#include "hsmsettingsdlg.h"
#include "mainwindow.h"
#include "messageboxes.h"
#include "objectbrowserdlg.h"
#include "secretwipe.h"
#include "tokenpage.h"
#include "vexor/module_loader.h"
#include "vexorconfigapp.h"

void CMainWindow::OnSettingsButtonClick(wxCommandEvent&) {
  if (!isInitialized()) return;
  // The settings may change the passwords: the next command asks again.
  vWipeSecret(m_userPassword);
  if (!gs_vexorFunctions.flag) {
    vShowError(this, _("Function not available - not an Calderix device."));
    return;
  }

  CVEXORSettings dialog(this, ID_CMAINWINDOW, _("Device Settings"), wxDefaultPosition, wxSize(400, 300),
                        wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxTAB_TRAVERSAL);
  const int selection = iSelectedDevice();
  dialog.m_tokenInfo = m_tokens[selection];
  dialog.m_slotId = m_slots[selection];
  dialog.ShowModal();

  // Whatever way it ended, the page and the list show the token as the
  // dialog left it.
  wxString page;
  m_htmlWindow->SetPage(CreateTokenInfoHtml(page, &dialog.m_tokenInfo));
  m_tokens[selection] = dialog.m_tokenInfo;
}

void CMainWindow::OnBrowseMiClick(wxCommandEvent&) {
  if (!isInitialized()) return;
  // The browser's own logins take the password asked here.
  CCommandPasswordScope command(*this);
  if (GetUserPassword(this).empty()) return;
  try {
    CCryptoUtils toolbox(&wxGetApp(), SelectedSerial());
    CObjectBrowserDlg dialog(this, ID_CMAINWINDOW, _("Object browser"), wxDefaultPosition, wxSize(450, 400),
                             wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX | wxTAB_TRAVERSAL);
    dialog.m_cryptoUtils = &toolbox;
    dialog.ShowModal();
  } catch (const std::exception& e) {
    // Only the toolbox's random generator can fail here.
    vShowError(this, wxString::FromUTF8(e.what()));
  }
}

// The device's log on the device page.
#include <wx/intl.h>
#include <wx/textdlg.h>

#include <algorithm>
#include <string>
#include <vector>

#include "devicelogpage.h"
#include "mainwindow.h"
#include "messageboxes.h"
#include "vendorgate.h"
#include "vexor/module_loader.h"
#include "zymutil/text.h"

void CMainWindow::OnLogsMiClick(wxCommandEvent&) {
  if (!bVendorFunctionsPresent(this) || !isInitialized()) return;

  // The prompt keeps the toolkit's own caption.
  wxPasswordEntryDialog prompt(this, _("Please enter the admin (SO) password to read the device logs"),
                               wxGetPasswordFromUserPromptStr, wxEmptyString, wxOK | wxCANCEL | wxCENTRE);
  if (prompt.ShowModal() != wxID_OK) return;
  std::string password = zymutil::utf8(prompt.GetValue());
  const CK_SLOT_ID slot = GetSelectedSlotID();

  g_ptr->C_Initialize(nullptr);  // a failure shows as the session's
  CK_SESSION_HANDLE session = 0;
  if (g_ptr->C_OpenSession(slot, CKF_RW_SESSION | CKF_SERIAL_SESSION, nullptr, nullptr, &session) != CKR_OK) {
    vShowError(this, _("Failed to open device session"));
  } else if (g_ptr->C_Login(session, CKU_SO, reinterpret_cast<CK_UTF8CHAR*>(password.data()), password.size()) !=
             CKR_OK) {
    vShowError(this, _("Login failed"));
  } else {
    // A size query first: no buffer, length 0.
    unsigned long length = 0;
    gs_vexorFunctions.bReadLogEntries(slot, nullptr, &length);
    if (length > 0) {
      std::vector<char> text(length);
      if (gs_vexorFunctions.bReadLogEntries(slot, text.data(), &length))
        m_htmlWindow->SetPage(DeviceLogPage(std::string(text.data(), std::min<size_t>(length, text.size()))));
    }
  }
  password.assign(password.size(), '\0');
  // Also ends the session and its login.
  g_ptr->C_Finalize(nullptr);
}

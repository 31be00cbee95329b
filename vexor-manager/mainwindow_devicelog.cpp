// The device's log on the device page.
#include <wx/intl.h>
#include <wx/textdlg.h>

#include <algorithm>
#include <string>
#include <vector>

#include "devicechange.h"
#include "devicelogpage.h"
#include "mainwindow.h"
#include "messageboxes.h"
#include "secretwipe.h"
#include "vendorgate.h"
#include "vexor/module_loader.h"
#include "zymutil/text.h"

namespace {

// The log comes in one device answer, and every answer fits the module's
// 2048-byte exchange buffer: a longer log cannot be read.
constexpr unsigned long kMaxDeviceLogLength = 2048;

}  // namespace

void CMainWindow::OnLogsMiClick(wxCommandEvent&) {
  if (!bVendorFunctionsPresent(this) || !isInitialized()) return;

  // The prompt keeps the toolkit's own caption.
  wxPasswordEntryDialog prompt(this, _("Please enter the admin (SO) password to read the device logs"),
                               wxGetPasswordFromUserPromptStr, wxEmptyString, wxOK | wxCANCEL | wxCENTRE);
  if (prompt.ShowModal() != wxID_OK) return;
  std::string password = TakeSecretUtf8(prompt);
  const CK_SLOT_ID slot = GetSelectedSlotID();

  g_ptr->C_Initialize(nullptr);  // a failure shows as the session's
  CK_SESSION_HANDLE session = 0;
  if (!bSlotHoldsDevice(this, slot, SelectedSerial())) {
    // Told; nothing is sent.
  } else if (g_ptr->C_OpenSession(slot, CKF_RW_SESSION | CKF_SERIAL_SESSION, nullptr, nullptr, &session) != CKR_OK) {
    vShowError(this, _("Failed to open device session"));
  } else if (g_ptr->C_Login(session, CKU_SO, reinterpret_cast<CK_UTF8CHAR*>(password.data()), password.size()) !=
             CKR_OK) {
    vShowError(this, _("Login failed"));
  } else {
    // A size query first: no buffer, length 0.
    unsigned long length = 0;
    gs_vexorFunctions.bReadLogEntries(slot, nullptr, &length);
    if (length > kMaxDeviceLogLength) {
      vShowError(this, wxString::Format(_("The device reports a log of %lu bytes, more than one device answer can "
                                          "carry (%lu bytes)."),
                                        length, static_cast<unsigned long>(kMaxDeviceLogLength)));
    } else if (length > 0) {
      std::vector<char> text(length);
      if (gs_vexorFunctions.bReadLogEntries(slot, text.data(), &length))
        m_htmlWindow->SetPage(DeviceLogPage(std::string(text.data(), std::min<size_t>(length, text.size()))));
    }
  }
  vWipeSecret(password);
  // Also ends the session and its login.
  g_ptr->C_Finalize(nullptr);
}

// The device's log on the device page.
#include <wx/intl.h>
#include <wx/textdlg.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cryptoutils/managed_session.h"
#include "devicechange.h"
#include "devicelogpage.h"
#include "mainwindow.h"
#include "messageboxes.h"
#include "secretwipe.h"
#include "vendorgate.h"
#include "vexor/module_loader.h"
#include "zymutil/text.h"

namespace {

// The log comes in one device answer, which the module reads into its
// 2048-byte exchange buffer. Beside the text the answer carries its result
// (field 1, 0: tag and value, 2 bytes), the text's tag and length (3 bytes
// for 128 to 16383 bytes) and the text's length again (field 4: 3 bytes). A
// longer log cannot be read.
constexpr unsigned long kExchangeBuffer = 2048;
constexpr unsigned long kMaxDeviceLogLength = kExchangeBuffer - 2 - 3 - 3;

}  // namespace

void CMainWindow::OnLogsMiClick(wxCommandEvent&) {
  if (!bVendorFunctionsPresent(this) || !isInitialized()) return;

  // The prompt keeps the toolkit's own caption.
  wxPasswordEntryDialog prompt(this, _("Please enter the admin (SO) password to read the device logs"),
                               wxGetPasswordFromUserPromptStr, wxEmptyString, wxOK | wxCANCEL | wxCENTRE);
  if (prompt.ShowModal() != wxID_OK) return;
  std::string password = TakeSecretUtf8(prompt);
  const CK_SLOT_ID slot = GetSelectedSlotID();

  // Finalising the module also ends the session and its login.
  CModuleBracket module;
  CK_RV rv = module.rvInitialize();
  if (rv == CKR_OK) rv = rvSlotHoldsDevice(this, slot, SelectedSerial());
  CK_SESSION_HANDLE session = 0;
  if (rv == CKR_OK) rv = g_ptr->C_OpenSession(slot, CKF_RW_SESSION | CKF_SERIAL_SESSION, nullptr, nullptr, &session);
  if (rv == CKR_TOKEN_CHANGED) {
    // Told; nothing is sent.
  } else if (rv != CKR_OK) {
    // A failure before the session shows as the session's own.
    vShowError(this, wxString::Format(_("Failed to open device session, error code: 0x%lx"), rv));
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
}

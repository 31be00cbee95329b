// The gates the main window's commands pass before they touch a device:
// a listed and initialised device, the user password, the firmware version.
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/textdlg.h>

#include <algorithm>
#include <exception>
#include <string>

#include "cryptoutils/cryptoutils.h"
#include "initializedlg.h"
#include "mainwindow.h"
#include "messageboxes.h"
#include "tokenfields.h"
#include "vexor/module_loader.h"
#include "vexorconfigapp.h"

namespace {

void vWipe(std::string& secret) {
  std::fill(secret.begin(), secret.end(), '\0');
  secret.clear();
}

// Slots are numbered afresh at every C_Initialize, so after a replug a slot
// id may name another device: true only when the slot still holds the token
// of that record.
bool bSlotHoldsToken(CK_SLOT_ID slot, const CK_TOKEN_INFO& token) {
  CK_TOKEN_INFO current;
  if (g_ptr->C_GetTokenInfo(slot, &current) != CKR_OK) return false;
  return SerialNumberText(current) == SerialNumberText(token);
}

}  // namespace

bool CMainWindow::isInitialized() {
  if (m_tokens.empty()) {
    vShowError(this, _("No devices detected"));
    return false;
  }
  const int selection = m_deviceChoice->GetSelection();
  CK_TOKEN_INFO token = m_tokens[selection];
  if (token.flags & CKF_TOKEN_INITIALIZED) return true;

  const wxString question = _("This device has not been initialized yet.") + "\n" +
                            _("Initialization is the process of configuring the PKCS11 functionality of the device "
                              "and allows you to select the Admin and User passwords.") +
                            "\n" + _("Do you want to initialize it now?");
  if (!bAskYesNo(this, question, _("Initialize the device"))) return false;

  const wxString serial = m_deviceChoice->GetString(selection);
  const bool initialized = InitializeHsm(token, this, m_slots[selection]);
  DoDeviceRefresh();
  // The command that asked goes on with the device chosen, wherever the
  // refresh lists it now.
  const int listed = m_deviceChoice->FindString(serial, true);
  if (listed != wxNOT_FOUND) m_deviceChoice->SetSelection(listed);
  return initialized;
}

const std::string& CMainWindow::GetUserPassword(wxWindow* parent) {
  if (m_slots.empty()) {
    vWipe(m_userPassword);
    vShowError(this, _("No device selected."));
    return m_noPassword;
  }
  const std::string serial(m_deviceChoice->GetStringSelection().utf8_str());
  if (serial == m_userSerial && !m_userPassword.empty()) return m_userPassword;

  wxPasswordEntryDialog prompt(parent, _("Please enter the user password"), _("User password required"), wxEmptyString,
                               wxOK | wxCANCEL | wxCENTRE);
  if (prompt.ShowModal() != wxID_OK) return m_noPassword;
  std::string entered(prompt.GetValue().utf8_str());

  const CK_RV rv = g_ptr->C_Initialize(nullptr);
  if (rv != CKR_OK) {
    wxLogError("C_Initialize failed: 0x%lx", static_cast<unsigned long>(rv));
    vShowError(this, _("Failed to initialize library."));
    return m_noPassword;
  }
  std::string error;
  CK_RV login = CKR_GENERAL_ERROR;
  {
    ManagedSession session;
    try {
      CCryptoUtils crypto(&wxGetApp());
      login = crypto.rvGetLoggedInSession(session, error, GetSelectedSlotID(), entered, CKU_USER, CKF_SERIAL_SESSION);
    } catch (const std::exception& e) {
      error = e.what();
    }
    if (login == CKR_OK) {
      m_userSerial = serial;
      m_userPassword = entered;
    }
    if (!session.closed) {
      g_ptr->C_CloseSession(session.handle);
      session.closed = true;
    }
  }
  g_ptr->C_Finalize(nullptr);
  if (login != CKR_OK) {
    vShowError(this, wxString::FromUTF8(error));
    return m_noPassword;
  }
  return m_userPassword;
}

bool CMainWindow::InitializeHsm(CK_TOKEN_INFO& token, wxWindow* parent, CK_SLOT_ID slot) {
  CInitializeDlg dialog(parent, ID_CMAINWINDOW, _("Initialize the device"), wxDefaultPosition, wxDefaultSize,
                        wxCAPTION | wxSYSTEM_MENU | wxRESIZE_BORDER | wxTAB_TRAVERSAL);
  dialog.m_soPasswordCtrl->SetMaxLength(token.ulMaxPinLen);
  dialog.m_minPasswordLength = static_cast<uint32_t>(token.ulMinPinLen);
  if (dialog.ShowModal() != wxID_OK) return false;

  CK_UTF8CHAR label[32];
  vMakeTokenLabel(std::string(dialog.m_labelCtrl->GetValue().utf8_str()), label);
  std::string soPassword(dialog.m_soPasswordCtrl->GetValue().utf8_str());
  std::string userPassword(dialog.m_userPasswordCtrl->GetValue().utf8_str());

  g_ptr->C_Initialize(nullptr);
  if (!bSlotHoldsToken(slot, token)) {
    vShowError(parent,
               _("The device has changed since the last refresh - please refresh the device list and try again."));
    g_ptr->C_Finalize(nullptr);
    return false;
  }
  CK_RV rv = g_ptr->C_InitToken(slot, reinterpret_cast<CK_UTF8CHAR*>(soPassword.data()), soPassword.size(), label);
  if (rv != CKR_OK) {
    vShowError(parent, wxString::Format(_("Failed to initialize the HSM, code %x"), static_cast<unsigned>(rv)));
    g_ptr->C_Finalize(nullptr);
    return false;
  }
  CK_SESSION_HANDLE session = 0;
  rv = g_ptr->C_OpenSession(slot, CKF_RW_SESSION | CKF_SERIAL_SESSION, nullptr, nullptr, &session);
  if (rv == CKR_OK)
    rv = g_ptr->C_Login(session, CKU_SO, reinterpret_cast<CK_UTF8CHAR*>(soPassword.data()), soPassword.size());
  if (rv == CKR_OK)
    rv = g_ptr->C_InitPIN(session, reinterpret_cast<CK_UTF8CHAR*>(userPassword.data()), userPassword.size());
  g_ptr->C_CloseAllSessions(slot);
  g_ptr->C_GetTokenInfo(slot, &token);

  if (rv != CKR_OK)
    vShowError(parent, wxString::Format(_("Failed to set user password, code %x"), static_cast<unsigned>(rv)));
  else
    vShowInfo(parent, _("Device Initialized."), _("Success"));
  g_ptr->C_Finalize(nullptr);
  // Once C_InitToken succeeded the device counts as initialised.
  return true;
}

bool bCheckFWVersion(wxWindow* parent, CK_TOKEN_INFO& token) {
  if (!gs_vexorFunctions.flag) return false;
  if (token.firmwareVersion.major == 1 && token.firmwareVersion.minor <= 4) {
    vShowError(parent, _("A firmware update is required - please update the device firmware and try again."));
    return false;
  }
  return true;
}

// The gates the main window's commands pass before they touch a device:
// a listed and initialised device, the user password, the firmware version.
#include <wx/intl.h>
#include <wx/textdlg.h>

#include <exception>
#include <string>

#include "cryptoutils/cryptoutils.h"
#include "devicechange.h"
#include "initializedlg.h"
#include "mainwindow.h"
#include "messageboxes.h"
#include "secretwipe.h"
#include "tokenfields.h"
#include "vexor/module_loader.h"
#include "vexorconfigapp.h"

// Decides whether a command may go on with the selected device, obtains a user password that
// device accepts, and runs first-time initialisation. A password that logs in is kept in
// m_userPassword together with its serial, while one that is usable but not proven goes to
// m_unprovenPassword and ends with the outermost command scope. GetUserPassword reuses either only
// while the selected serial matches the stored one, so choosing another device leads to a new
// prompt. An uninitialised device is led through InitializeHsm, after which the list is refreshed
// and the device is found again by serial.
bool CMainWindow::isInitialized() {
  const int selection = iSelectedDevice();
  if (selection == wxNOT_FOUND) {
    vShowError(this, _("No devices detected"));
    return false;
  }
  // This is a copy: InitializeHsm refreshes it and leaves the entry in m_tokens alone.
  CK_TOKEN_INFO token = m_tokens[selection];
  if (token.flags & CKF_TOKEN_INITIALIZED) return true;

  const wxString question = _("This device has not been initialized yet.") + "\n" +
                            _("Initialization is the process of configuring the PKCS11 functionality of the device "
                              "and allows you to select the Admin and User passwords.") +
                            "\n" + _("Do you want to initialize it now?");
  if (!bAskYesNo(this, question, _("Initialize the device"))) return false;

  // Taken before the refresh, because the index in selection may mean another device afterwards.
  const wxString serial = m_deviceChoice->GetString(selection);
  const bool initialized = InitializeHsm(token, this, m_slots[selection]);
  // The device has a new user password now.
  if (initialized) vWipeSecret(m_userPassword);
  DoDeviceRefresh();
  // The command that asked goes on with the device chosen, wherever the
  // refresh lists it now; without it (an empty list included) it ends.
  const int listed = m_deviceChoice->FindString(serial, true);
  if (listed == wxNOT_FOUND) return false;
  m_deviceChoice->SetSelection(listed);
  // Also true when only setting the user password failed, since bInitializeToken reports success
  // once C_InitToken has worked.
  return initialized;
}

// The serial check keeps a password proven on one device from being sent to another.
bool CMainWindow::bUserPasswordCached() const { return !m_userPassword.empty() && m_userSerial == SelectedSerial(); }

// Without an open scope a stored unproven password is ignored, so the next GetUserPassword prompts
// again.
bool CMainWindow::bUnprovenPasswordHeld() const {
  return m_iCommandScopes > 0 && !m_unprovenPassword.empty() && m_unprovenSerial == SelectedSerial();
}

// Scopes nest by counting: going from 0 to 1 wipes, going from 1 to 2 leaves the password for the
// inner command to share.
CMainWindow::CCommandPasswordScope::CCommandPasswordScope(CMainWindow& window) : m_window(window) {
  // None from outside any command (a caller without a scope) carries over.
  if (m_window.m_iCommandScopes++ == 0) vWipeSecret(m_window.m_unprovenPassword);
}

// The inner scope takes the count from 2 to 1 and keeps the password; the outermost takes it from
// 1 to 0 and wipes it.
CMainWindow::CCommandPasswordScope::~CCommandPasswordScope() {
  if (--m_window.m_iCommandScopes == 0) vWipeSecret(m_window.m_unprovenPassword);
}

// Returns a reference to a member, so a caller that needs the text beyond a wipe or the end of the
// scope must copy it. An empty result means no device, a cancelled prompt or a failed login; only
// the cancel passes without a message.
const std::string& CMainWindow::GetUserPassword(wxWindow* parent) {
  if (m_slots.empty()) {
    vWipeSecret(m_userPassword);
    vWipeSecret(m_unprovenPassword);
    vShowError(this, _("No device selected."));
    return m_noPassword;
  }
  if (bUserPasswordCached()) return m_userPassword;
  if (bUnprovenPasswordHeld()) return m_unprovenPassword;
  const std::string serial = SelectedSerial();

  wxPasswordEntryDialog prompt(parent, _("Please enter the user password"), _("User password required"), wxEmptyString,
                               wxOK | wxCANCEL | wxCENTRE);
  if (prompt.ShowModal() != wxID_OK) return m_noPassword;
  std::string entered = TakeSecretUtf8(prompt);

  wxString failure;
  const CK_RV login = rvProveUserPassword(entered, failure);
  // While another program holds the device's login any password passes:
  // this one serves the command, but is not cached as proven.
  const bool proven = login == CKR_OK;
  // CKR_OK selects the proven store, any other code the unproven one, but nothing is written
  // unless bLoginUsable accepts the code. A refused entry therefore leaves both stores as they
  // were.
  std::string& kept = proven ? m_userPassword : m_unprovenPassword;
  if (bLoginUsable(login)) {
    (proven ? m_userSerial : m_unprovenSerial) = serial;
    vReplaceSecret(kept, entered);
  }
  vWipeSecret(entered);
  if (!bLoginUsable(login)) {
    if (!bToldDeviceChanged(this, login)) vShowError(this, failure);
    return m_noPassword;
  }
  return kept;
}

CK_RV CMainWindow::rvProveUserPassword(const std::string& password, wxString& failure) {
  std::string error;
  // Stays in place if the toolbox throws, so the caller sees a failure code with the exception's
  // text instead of an exception.
  CK_RV login = CKR_GENERAL_ERROR;
  try {
    // Proven on the device chosen, or on none.
    CCryptoUtils crypto(&wxGetApp(), SelectedSerial());
    login = crypto.rvProvePin(GetSelectedSlotID(), password, error);
  } catch (const std::exception& e) {
    error = e.what();
  }
  failure = wxString::FromUTF8(error);
  return login;
}

bool CMainWindow::bForgetRefusedPassword(CK_RV rv) {
  if (!bPasswordRefused(rv)) return false;
  // Wipes the password the command was using: GetUserPassword prompts for an unproven one only
  // when no proven one is cached for the device.
  vWipeSecret(bUnprovenPasswordHeld() ? m_unprovenPassword : m_userPassword);
  return true;
}

// Separates codes about the password itself from device or session errors, after which
// bForgetRefusedPassword keeps the password.
bool bPasswordRefused(CK_RV rv) {
  switch (rv) {
    case CKR_PIN_INCORRECT:
    case CKR_PIN_INVALID:
    case CKR_PIN_LEN_RANGE:
    case CKR_PIN_EXPIRED:
    case CKR_PIN_LOCKED:
    case CKR_PIN_TOO_WEAK:
    case CKR_USER_PIN_NOT_INITIALIZED:
      return true;
    default:
      return false;
  }
}

namespace {

// C_InitToken, then the user password after an admin login; true once the
// token was initialised. Reports its outcome over `parent`.
bool bInitializeToken(CK_TOKEN_INFO& token, wxWindow* parent, CK_SLOT_ID slot, CK_UTF8CHAR (&label)[32],
                      std::string& soPassword, std::string& userPassword) {
  // Kept apart from rv so that the failure path finalises only what this call initialised. If the
  // module was already initialised, this fails and leaves it running for its other user.
  const CK_RV initialized = g_ptr->C_Initialize(nullptr);
  CK_RV rv = initialized;
  if (rv == CKR_OK) rv = rvSlotHoldsDevice(parent, slot, SerialNumberText(token));
  // C_InitToken destroys the token's objects, so the slot is checked against the expected serial
  // immediately before it.
  if (rv == CKR_OK)
    rv = g_ptr->C_InitToken(slot, reinterpret_cast<CK_UTF8CHAR*>(soPassword.data()), soPassword.size(), label);
  if (rv != CKR_OK) {
    // A failure before C_InitToken shows as its own.
    if (rv != CKR_TOKEN_CHANGED)
      vShowError(parent, wxString::Format(_("Failed to initialize the HSM, code %x"), static_cast<unsigned>(rv)));
    if (initialized == CKR_OK) g_ptr->C_Finalize(nullptr);
    return false;
  }
  CK_SESSION_HANDLE session = 0;
  rv = g_ptr->C_OpenSession(slot, CKF_RW_SESSION | CKF_SERIAL_SESSION, nullptr, nullptr, &session);
  if (rv == CKR_OK)
    rv = g_ptr->C_Login(session, CKU_SO, reinterpret_cast<CK_UTF8CHAR*>(soPassword.data()), soPassword.size());
  // PKCS#11 allows C_InitPIN only in a read-write session with the SO logged in, hence the session
  // flags and the login above.
  if (rv == CKR_OK)
    rv = g_ptr->C_InitPIN(session, reinterpret_cast<CK_UTF8CHAR*>(userPassword.data()), userPassword.size());
  g_ptr->C_CloseAllSessions(slot);
  // Must come before C_Finalize; it gives the caller the token's state after initialisation.
  g_ptr->C_GetTokenInfo(slot, &token);

  if (rv != CKR_OK)
    vShowError(parent, wxString::Format(_("Failed to set user password, code %x"), static_cast<unsigned>(rv)));
  else
    vShowInfo(parent, _("Device Initialized."), _("Success"));
  g_ptr->C_Finalize(nullptr);
  // Once C_InitToken succeeded the device counts as initialised.
  return true;
}

}  // namespace

bool CMainWindow::InitializeHsm(CK_TOKEN_INFO& token, wxWindow* parent, CK_SLOT_ID slot) {
  CInitializeDlg dialog(parent, ID_CMAINWINDOW, _("Initialize the device"), wxDefaultPosition, wxDefaultSize,
                        wxCAPTION | wxSYSTEM_MENU | wxRESIZE_BORDER | wxTAB_TRAVERSAL);
  dialog.m_soPasswordCtrl->SetMaxLength(token.ulMaxPinLen);
  dialog.m_minPasswordLength = static_cast<uint32_t>(token.ulMinPinLen);
  if (dialog.ShowModal() != wxID_OK) return false;

  // PKCS#11 labels are exactly 32 bytes, without a terminating null, and the array reference in
  // bInitializeToken makes the compiler enforce that size.
  CK_UTF8CHAR label[32];
  vMakeTokenLabel(std::string(dialog.m_labelCtrl->GetValue().utf8_str()), label);
  std::string soPassword = TakeSecretUtf8(dialog.m_soPasswordCtrl);
  std::string userPassword = TakeSecretUtf8(dialog.m_userPasswordCtrl);
  const bool initialized = bInitializeToken(token, parent, slot, label, soPassword, userPassword);
  // bInitializeToken only borrows the passwords, so they are wiped here whether it succeeded or
  // not.
  vWipeSecret(soPassword);
  vWipeSecret(userPassword);
  return initialized;
}

// Firmware 1.4 is refused, 1.5 and 2.0 pass. Without the vendor flag the result is false with no
// message, so a caller that wants one must show it first, as bBackupGates does.
bool bCheckFWVersion(wxWindow* parent, CK_TOKEN_INFO& token) {
  if (!gs_vexorFunctions.flag) return false;
  if (token.firmwareVersion.major == 1 && token.firmwareVersion.minor <= 4) {
    vShowError(parent, _("A firmware update is required - please update the device firmware and try again."));
    return false;
  }
  return true;
}

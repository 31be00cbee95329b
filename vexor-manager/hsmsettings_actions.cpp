// The device settings dialog's buttons that act on the device at once:
// the three password changes, re-initialisation and the factory reset.
#include <wx/intl.h>
#include <wx/log.h>

#include <functional>
#include <string>

#include "changepassworddlg.h"
#include "cryptoutils/managed_session.h"
#include "cryptoutils/slot_token.h"
#include "devicechange.h"
#include "hsmsettingsdlg.h"
#include "mainwindow.h"
#include "messageboxes.h"
#include "secretwipe.h"
#include "tokenfields.h"
#include "vexor/module_loader.h"

namespace {

// What the three password changes do on the device.
enum class EPasswordChange {
  UserByUser,  // C_SetPIN without a login: the current user password changes the user password
  UserBySO,    // C_InitPIN after an admin login
  SOBySO,      // C_SetPIN after an admin login: the admin password changes
};

// The texts of one password change, translated by the caller.
struct TPasswordTexts {
  wxString caption;
  wxString message;
  wxString currentLabel;
  wxString newLabel;  // empty: the dialog's own
  wxString success;
  // Shown for CKR_PIN_INCORRECT alone; other codes go through failure.
  wxString incorrect;
  std::function<wxString(CK_RV)> failure;
};

// Points into the text's own buffer without copying, so the text must outlive the call it is
// passed to. The length goes along separately.
CK_UTF8CHAR* Pin(std::string& text) { return reinterpret_cast<CK_UTF8CHAR*>(text.data()); }

// Runs one change inside its own module bracket and returns the first code that is not CKR_OK. The
// slot is checked against the serial number before a password is sent, so a failed check costs no
// login attempt. For SOBySO the current password is used twice: for the login, and again as the
// old password of C_SetPIN.
CK_RV rvChangeOnDevice(EPasswordChange change, CK_SLOT_ID slot, const std::string& serial, std::string& current,
                       std::string& next) {
  CModuleBracket module;
  if (CK_RV rv = module.rvInitialize()) return rv;
  if (CK_RV rv = rvConfirmSlotToken(slot, serial)) return rv;
  CK_SESSION_HANDLE session = 0;
  CK_RV rv = g_ptr->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session);
  if (rv != CKR_OK) return rv;
  if (change != EPasswordChange::UserByUser) rv = g_ptr->C_Login(session, CKU_SO, Pin(current), current.size());
  if (rv == CKR_OK) {
    if (change == EPasswordChange::UserBySO)
      rv = g_ptr->C_InitPIN(session, Pin(next), next.size());
    else
      rv = g_ptr->C_SetPIN(session, Pin(current), current.size(), Pin(next), next.size());
  }
  // Reached after a failed login or change too, so the session does not stay open. The close's own
  // code is dropped and rv keeps the result that matters.
  g_ptr->C_CloseSession(session);
  return rv;
}

// The flow the three password buttons share: ask, change on the device, wipe, report. The change
// type picks the device calls, and texts supplies the wording. Cancelling the dialog returns
// before the device is touched.
void vChangePassword(CVEXORSettings& settings, const TPasswordTexts& texts, EPasswordChange change) {
  ChangePasswordDlg dialog(&settings, 10000, texts.caption, wxDefaultPosition, wxDefaultSize,
                           wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX | wxTAB_TRAVERSAL);
  dialog.m_message->SetLabel(texts.message);
  dialog.m_currentLabel->SetLabel(texts.currentLabel);
  if (!texts.newLabel.empty()) dialog.m_newLabel->SetLabel(texts.newLabel);
  // Fitted only now, because the labels set above change the size the dialog needs.
  dialog.Fit();
  dialog.Centre(wxBOTH);
  // The length limits come from the token information held by the settings dialog, not from a
  // fresh read of the device.
  dialog.m_minLength = static_cast<uint32_t>(settings.m_tokenInfo.ulMinPinLen);
  dialog.m_maxLength = static_cast<uint32_t>(settings.m_tokenInfo.ulMaxPinLen);
  if (dialog.ShowModal() != wxID_OK) return;

  std::string current = TakeSecretUtf8(dialog.m_currentPassword);
  std::string next = TakeSecretUtf8(dialog.m_newPassword);
  const CK_RV rv = rvChangeOnDevice(change, settings.m_slotId, SerialNumberText(settings.m_tokenInfo), current, next);
  // Wiped before any message box opens, as an open box would keep both passwords in memory until
  // it is closed.
  vWipeSecret(current);
  vWipeSecret(next);
  // True ends the flow here, before the success and failure messages below.
  if (bToldDeviceChanged(&settings, rv)) return;

  if (rv == CKR_OK) {
    vShowInfo(&settings, texts.success, _("Success"));
    return;
  }
  const wxString failure = rv == CKR_PIN_INCORRECT ? texts.incorrect : texts.failure(rv);
  // The text is passed as an argument, so that a percent sign in it is not read as a format.
  wxLogError("%s", failure);
  vShowError(&settings, failure);
}

}  // namespace

void CVEXORSettings::OnChangeSuPwButtonClick(wxCommandEvent&) {
  vChangePassword(
      *this,
      {_("Change User Password"), _("Changing the user password. The current user (SU) password is required."),
       _("Current user (SU) password:"), wxEmptyString, _("User password changed."),
       _("Failed to change user password - current password is incorrect."),
       [](CK_RV rv) {
         // CK_RV is an unsigned long and is cast to fit %x; CKR_PIN_LOCKED, 0xA4, shows as "code
         // a4".
         return wxString::Format(_("Failed to change user password, code %x"), static_cast<unsigned>(rv));
       }},
      EPasswordChange::UserByUser);
}

void CVEXORSettings::OnSetPasswordButtonClick(wxCommandEvent&) {
  // The new password gets its own label here because the two passwords belong to different roles:
  // the admin's is asked for and the user's is set. The old user password is not needed.
  vChangePassword(*this,
                  {_("Set User Password"), _("Set the user password. The Admin (SO) password is required."),
                   _("Admin (SO) password:"), _("User (SU) password:"), _("User password set."),
                   _("Failed to set user password - admin password is incorrect."),
                   [](CK_RV rv) {
                     return wxString::Format(_("Failed to set user password, code %lx"),
                                             static_cast<unsigned long>(rv));
                   }},
                  EPasswordChange::UserBySO);
}

void CVEXORSettings::OnChangeSoPwButtonClick(wxCommandEvent&) {
  vChangePassword(
      *this,
      {_("Change Admin Password"), _("Changing the admin password. The current admin (SO) password is required."),
       _("Current admin (SO) password:"), wxEmptyString, _("Admin password changed."),
       _("Failed to set admin password - current password is incorrect."),
       [](CK_RV rv) {
         return wxString::Format(_("Failed to set admin password, code %x"), static_cast<unsigned>(rv));
       }},
      EPasswordChange::SOBySO);
}

void CVEXORSettings::OnReinitButtonClick(wxCommandEvent&) {
  // Refreshes m_tokenInfo once the token was initialised, and reports itself.
  if (CMainWindow::InitializeHsm(m_tokenInfo, this, m_slotId)) vCutSerialNumber(m_tokenInfo);
}

void CVEXORSettings::OnFactoryResetButtonClick(wxCommandEvent&) {
  const wxString question =
      _("A factory reset will clear all key material and settings - press the button on the Vexor and click \"Yes\" "
        "to continue or \"No\" to cancel");
  // Any answer but yes leaves before the module is initialised.
  if (!bAskYesNo(this, question, _("Perform factory reset"))) return;

  {
    // The inner block ends the bracket before EndModal is called; the result messages are still
    // shown inside it.
    CModuleBracket module;
    CK_RV rv = module.rvInitialize();
    if (rv == CKR_OK) rv = rvHoldsDevice();
    // Returns without a message of its own and leaves the dialog open.
    if (rv == CKR_TOKEN_CHANGED) return;
    // A failure before the reset shows as the reset's own.
    if (rv == CKR_OK) rv = gs_vexorFunctions.u32FactoryReset(m_slotId);
    wxLogMessage("Factory reset returned %lx", static_cast<unsigned long>(rv));
    // The erased token is no longer initialised: the page and the next
    // readiness check must see that.
    if (rv == CKR_OK) rvRefreshTokenInfo();

    // The refresh's code was dropped, so rv is still the reset's: a reset that worked is reported
    // as such even when the token information could not be read again.
    if (rv == CKR_OK)
      vShowInfo(this, _("Factory reset performed."), _("Success"));
    else if (rv == CKR_ACTION_PROHIBITED)
      vShowInfo(this, _("The Vexor button was not pressed."), _("Error"));
    else
      vShowInfo(this, _("An error occurred while performing the reset."), _("Error"));
  }
  // The dialog closes after a failed reset as well; only a declined question or CKR_TOKEN_CHANGED
  // keeps it open.
  EndModal(wxID_OK);
}

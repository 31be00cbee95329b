// The device settings dialog: its controls, the policy read when it opens,
// the rule of the three limit boxes and Save.
#include "hsmsettingsdlg.h"

#include <wx/intl.h>
#include <wx/log.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textdlg.h>

#include <algorithm>
#include <climits>
#include <string>

#include "cryptoutils/managed_session.h"
#include "devicechange.h"
#include "dialoglayout.h"
#include "dialogshape.h"
#include "messageboxes.h"
#include "secretwipe.h"
#include "tokenfields.h"
#include "vexor/module_loader.h"

// Creation by class name uses the default constructor, which only runs Init; Create must follow
// before the controls exist.
wxIMPLEMENT_DYNAMIC_CLASS(CVEXORSettings, wxDialog);

// clang-format off
wxBEGIN_EVENT_TABLE(CVEXORSettings, wxDialog)
  EVT_INIT_DIALOG(CVEXORSettings::OnInitDialog)
  EVT_CHECKBOX(ID_ADMIN_PIN_LOCK_CHECKBOX, CVEXORSettings::OnAdminPinLockCheckboxClick)
  EVT_CHECKBOX(ID_LOCK_USER_PIN_CHECKBOX, CVEXORSettings::OnLockUserPinCheckboxClick)
  EVT_CHECKBOX(ID_CLOSE_SESSIONS_CHECKBOX, CVEXORSettings::OnCloseSessionsCheckboxClick)
  EVT_BUTTON(ID_CHANGE_SU_PW_BUTTON, CVEXORSettings::OnChangeSuPwButtonClick)
  EVT_BUTTON(ID_SET_PASSWORD_BUTTON, CVEXORSettings::OnSetPasswordButtonClick)
  EVT_BUTTON(ID_CHANGE_SO_PW_BUTTON, CVEXORSettings::OnChangeSoPwButtonClick)
  EVT_BUTTON(ID_REINIT_BUTTON, CVEXORSettings::OnReinitButtonClick)
  EVT_BUTTON(ID_FACTORY_RESET_BUTTON, CVEXORSettings::OnFactoryResetButtonClick)
  EVT_BUTTON(wxID_OK, CVEXORSettings::OnOkClick)
wxEND_EVENT_TABLE();
// clang-format on

namespace {

// What a limit box switches on when its spin control shows 0.
const int kDefaultAdminLoginLimit = 10;
// The three defaults equal the initial spin values in CreateControls; change them together.
const int kDefaultUserLoginLimit = 3;
const int kDefaultSessionTimeout = 1;

// A token's PIN length as a spin value: the control shows what lies outside
// its range at the nearest bound, also for lengths beyond an int.
int SpinValue(CK_ULONG length) { return static_cast<int>(std::min<CK_ULONG>(length, INT_MAX)); }

// The rule the three limit boxes share: unticked switches the limit off;
// ticked over a 0 brings the default back, over another value keeps it.
void vApplyLimitBox(const wxCheckBox* box, wxSpinCtrl* spin, int defaultValue) {
  // With a default of 10, ticking over 0 gives 10 and ticking over 7 keeps 7. Unticking stores 0,
  // so ticking again brings back 10 and not the earlier 7.
  if (!box->IsChecked())
    spin->SetValue(0);
  else if (spin->GetValue() == 0)
    spin->SetValue(defaultValue);
}

// Changes the one bit and keeps the rest: with bit 0x02, 0x05 becomes 0x07 when set, and 0x07
// becomes 0x05 when cleared.
void vSetOptionBit(uint16_t& options, uint16_t bit, bool set) { options = set ? (options | bit) : (options & ~bit); }

}  // namespace

CVEXORSettings::CVEXORSettings() { Init(); }

CVEXORSettings::CVEXORSettings(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                               const wxSize& size, long style) {
  // Must come before Create, which fills the pointers that Init clears.
  Init();
  Create(parent, id, caption, pos, size, style);
}

bool CVEXORSettings::Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                            const wxSize& size, long style) {
  return bCreateDialog(this, parent, id, caption, pos, size, style, [this] { CreateControls(); });
}

// The controls are child windows, which wxWidgets destroys with the dialog, so nothing is freed
// here.
CVEXORSettings::~CVEXORSettings() {}

// Clears the control pointers only. OnInitDialog reads m_slotId and m_tokenInfo, so both have to
// be filled before the dialog is shown.
void CVEXORSettings::Init() {
  m_minPasswordLengthSpin = nullptr;
  m_maxPasswordLengthSpin = nullptr;
  m_adminPinLockCheckbox = nullptr;
  m_adminPinLockSpin = nullptr;
  m_lockUserPinCheckbox = nullptr;
  m_lockUserPinSpin = nullptr;
  m_closeSessionsCheckbox = nullptr;
  m_closeSessionsSpin = nullptr;
  m_buttonPressCheckbox = nullptr;
  m_changeSuPwButton = nullptr;
  m_setPasswordButton = nullptr;
  m_reinitButton = nullptr;
  m_enableFido2Checkbox = nullptr;
  m_enableFidoCheckbox = nullptr;
  m_factoryResetButton = nullptr;
}

void CVEXORSettings::CreateControls() {
  wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
  // The dialog owns the sizer from here on, and the sizers added to it go with it.
  SetSizer(top);

  wxStaticBoxSizer* policy = new wxStaticBoxSizer(wxVERTICAL, this, _("Password policy"));
  top->Add(policy, 0, wxEXPAND | wxALL, 5);
  // Controls inside a static box sizer are made children of the box, not of the dialog.
  wxWindow* policyBox = policy->GetStaticBox();
  // Two columns, filled in the order of the calls below: each label or limit box must be followed
  // directly by its spin control. One extra control in between would shift all later pairs.
  wxFlexGridSizer* rows = new wxFlexGridSizer(0, 2, 0, 0);
  policy->Add(rows, 0, wxEXPAND | wxALL, 5);
  auto spin = [&](wxWindowID id, const wxString& text, int minimum, int maximum, int initial) {
    wxSpinCtrl* control = new wxSpinCtrl(policyBox, id, text, wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS,
                                         minimum, maximum, initial);
    control->SetIncrement(1);
    rows->Add(control, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    return control;
  };
  auto label = [&](const wxString& text) {
    rows->Add(new wxStaticText(policyBox, wxID_STATIC, text), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  };
  auto box = [&](wxWindowID id, const wxString& text) {
    wxCheckBox* control = new wxCheckBox(policyBox, id, text);
    control->SetValue(false);
    rows->Add(control, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    return control;
  };
  label(_("Minimum password length"));
  m_minPasswordLengthSpin = spin(ID_MIN_PASSWORD_LENGTH_SPIN, "8", 6, 32, 8);
  label(_("Maximum password length"));
  m_maxPasswordLengthSpin = spin(ID_MAX_PASSWORD_LENGTH_SPIN, "16", 8, 32, 16);
  m_adminPinLockCheckbox = box(ID_ADMIN_PIN_LOCK_CHECKBOX, _("Clear token data after wrong admin login count"));
  // The limit controls start at 0 because 0 means the limit is off. Their upper bounds of 100 and
  // 60 fit the single byte in which rvSaveChangedValues sends them.
  m_adminPinLockSpin = spin(ID_ADMIN_PIN_LOCK_SPIN, "10", 0, 100, 10);
  m_lockUserPinCheckbox = box(ID_LOCK_USER_PIN_CHECKBOX, _("Disable user login after wrong user login count"));
  m_lockUserPinSpin = spin(ID_LOCK_USER_PIN_SPIN, "3", 0, 100, 3);
  if (ShowToolTips()) m_lockUserPinSpin->SetToolTip(_("User PIN will be locked after this count is reached"));
  m_closeSessionsCheckbox = box(ID_CLOSE_SESSIONS_CHECKBOX, _("Automatically close sessions after inactivity (mins)"));
  m_closeSessionsSpin = spin(ID_CLOSE_SESSIONS_SPIN, "1", 0, 60, 1);
  // Has no spin control and so stands alone in the last row; a row added after it would first need
  // something in the second column.
  m_buttonPressCheckbox = box(ID_BUTTON_PRESS_CHECKBOX, _("Require button press for backup and restore"));

  wxStaticBoxSizer* passwords = new wxStaticBoxSizer(wxVERTICAL, this, _("Password management"));
  top->Add(passwords, 0, wxEXPAND | wxALL, 5);
  auto button = [&](wxWindowID id, const wxString& text) {
    wxButton* control = new wxButton(passwords->GetStaticBox(), id, text);
    passwords->Add(control, 0, wxEXPAND | wxALL, 5);
    return control;
  };
  m_changeSuPwButton = button(ID_CHANGE_SU_PW_BUTTON, _("Change user (SU) password"));
  m_setPasswordButton = button(ID_SET_PASSWORD_BUTTON, _("Set user (SU) password"));
  // No pointer is kept: the button is reached through its id in the event table alone.
  button(ID_CHANGE_SO_PW_BUTTON, _("Change admin (SO) password"));
  m_reinitButton = button(ID_REINIT_BUTTON, _("Re-Initialize Vexor"));

  wxStaticBoxSizer* interfaces = new wxStaticBoxSizer(wxVERTICAL, this, _("Interface Options"));
  top->Add(interfaces, 0, wxEXPAND | wxALL, 5);
  m_enableFido2Checkbox = new wxCheckBox(interfaces->GetStaticBox(), ID_ENABLE_FIDO2_CHECKBOX, _("Enable FIDO2"));
  // The boxes start unticked; OnInitDialog sets them from the device's option bits.
  m_enableFido2Checkbox->SetValue(false);
  if (ShowToolTips()) m_enableFido2Checkbox->SetToolTip(_("This enables the FIDO2 specific interface."));
  interfaces->Add(m_enableFido2Checkbox, 0, wxALIGN_LEFT | wxALL, 5);
  m_enableFidoCheckbox = new wxCheckBox(interfaces->GetStaticBox(), ID_ENABLE_FIDO_CHECKBOX, _("Enable FIDO"));
  m_enableFidoCheckbox->SetValue(false);
  if (ShowToolTips()) m_enableFidoCheckbox->SetToolTip(_("This enables FIDO authenticator features."));
  interfaces->Add(m_enableFidoCheckbox, 0, wxALIGN_LEFT | wxALL, 5);

  m_factoryResetButton = new wxButton(this, ID_FACTORY_RESET_BUTTON, _("Perform Factory Reset"));
  top->Add(m_factoryResetButton, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
  vAddOkCancelRow(this, top, _("&Save"));
}

// Fills the page from two sources: the password lengths from m_tokenInfo, the limits and options
// from the policy read off the device. The policy stays in m_config, where rvSaveChangedValues
// compares the page with it to find what changed. A failed read still opens the page, with a
// warning in the log.
void CVEXORSettings::OnInitDialog(wxInitDialogEvent&) {
  CModuleBracket module;
  CK_RV rv = module.rvInitialize();
  if (rv == CKR_OK) rv = rvHoldsDevice();
  // The end is put off with CallAfter because this event arrives while the dialog is still being
  // shown, before its modal loop runs.
  if (rv == CKR_TOKEN_CHANGED) {
    // Nothing it would show belongs to the device chosen.
    CallAfter([this] { EndModal(wxID_CANCEL); });
    return;
  }
  m_minPasswordLengthSpin->SetValue(SpinValue(m_tokenInfo.ulMinPinLen));
  m_maxPasswordLengthSpin->SetValue(SpinValue(m_tokenInfo.ulMaxPinLen));

  // Zeroed first: a device that gives no policy leaves the limits off on the
  // page and its option bits unknown. A module or device that failed before
  // is not asked: the policy counts as not given.
  m_config = tVEXORConfig{};
  // Set after the zeroing, which would clear them, and before the call that is handed the struct.
  m_config.version = 1;
  m_config.size = sizeof m_config;
  if (rv == CKR_OK) rv = gs_vexorFunctions.u32GetTokenConfig(m_slotId, &m_config);
  // Also decides at Save whether the option word may be sent.
  m_bConfigRead = rv == CKR_OK;
  if (!m_bConfigRead) wxLogWarning("Failed to read the device settings, code 0x%lx", static_cast<unsigned long>(rv));

  m_closeSessionsSpin->SetValue(m_config.sessionTimeoutMinutes);
  m_lockUserPinSpin->SetValue(m_config.maxUserLoginFailures);
  m_adminPinLockSpin->SetValue(m_config.maxSOLoginFailures);
  // Setting a box from code raises no click event, so vApplyLimitBox does not run and a limit of 0
  // stays 0 with its box unticked.
  m_adminPinLockCheckbox->SetValue(m_config.maxSOLoginFailures != 0);
  m_lockUserPinCheckbox->SetValue(m_config.maxUserLoginFailures != 0);
  m_closeSessionsCheckbox->SetValue(m_config.sessionTimeoutMinutes != 0);
  // The masked value converts to true when the bit is set, whatever its position.
  m_buttonPressCheckbox->SetValue(m_config.bitOptions & VEXOR_OPTION_BUTTON_FOR_BACKUP);
  m_enableFido2Checkbox->SetValue(m_config.bitOptions & VEXOR_OPTION_FIDO2);
  m_enableFidoCheckbox->SetValue(m_config.bitOptions & VEXOR_OPTION_FIDO);
}

void CVEXORSettings::OnAdminPinLockCheckboxClick(wxCommandEvent&) {
  vApplyLimitBox(m_adminPinLockCheckbox, m_adminPinLockSpin, kDefaultAdminLoginLimit);
}

void CVEXORSettings::OnLockUserPinCheckboxClick(wxCommandEvent&) {
  vApplyLimitBox(m_lockUserPinCheckbox, m_lockUserPinSpin, kDefaultUserLoginLimit);
}

void CVEXORSettings::OnCloseSessionsCheckboxClick(wxCommandEvent&) {
  vApplyLimitBox(m_closeSessionsCheckbox, m_closeSessionsSpin, kDefaultSessionTimeout);
}

// Saves under an admin login and closes the dialog only when nothing failed. The order is fixed:
// ask for the password, initialise the module, check the device, log in, wipe the password, then
// send the values. Every earlier return leaves the dialog open with the user's entries untouched,
// and the next Save asks for the password again.
void CVEXORSettings::OnOkClick(wxCommandEvent&) {
  wxPasswordEntryDialog prompt(this, _("Please enter the admin (SO) password to change settings"), _("Enter Password"),
                               wxEmptyString, wxOK | wxCANCEL | wxCENTRE);
  if (prompt.ShowModal() != wxID_OK) return;
  std::string password = TakeSecretUtf8(prompt);

  // Lives until the method ends, so the login still stands while the values are sent. The early
  // returns below end it as well.
  CModuleBracket module;
  CK_RV rv = module.rvInitialize();
  if (rv == CKR_OK) rv = rvHoldsDevice();
  if (rv == CKR_TOKEN_CHANGED) {
    // This return skips the common wipe further down, so the password has to be wiped here.
    vWipeSecret(password);
    return;
  }
  // A failure before the login shows as a failed login.
  CK_SESSION_HANDLE session = 0;
  if (rv == CKR_OK)
    rv = g_ptr->C_OpenSession(m_slotId, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session);
  if (rv == CKR_OK)
    rv = g_ptr->C_Login(session, CKU_SO, reinterpret_cast<CK_UTF8CHAR*>(password.data()), password.size());
  // Runs whether or not the login was reached, and before any message box holds the method up.
  vWipeSecret(password);
  if (rv == CKR_PIN_INCORRECT) {
    vShowError(this, _("Failed to login, incorrect password"));
    return;
  }
  if (rv != CKR_OK) {
    vShowError(this, wxString::Format(_("Failed to login, code: 0x%lx"), static_cast<unsigned long>(rv)));
    return;
  }

  // Runs while the admin session is open. The setters are given the slot id and not the session
  // handle.
  const CK_RV failure = rvSaveChangedValues();
  if (failure != CKR_OK) {
    // The values the device refused are still on the page, to be mended.
    vShowError(this, wxString::Format(_("Failed to save settings, code 0x%lx"), static_cast<unsigned long>(failure)));
    return;
  }
  EndModal(wxID_OK);
  // Leaving the bracket finalises the module, which ends the session and the login.
}

// Sends the page's values to the device setter by setter and returns the first failure, or CKR_OK.
// A refusal does not stop the later setters. If the device refuses a new timeout but takes a new
// user limit, m_config holds the new limit and the old timeout, so the next Save sends the timeout
// again and not the limit.
CK_RV CVEXORSettings::rvSaveChangedValues() {
  CK_RV failure = CKR_OK;
  // Keeps the first failure and tells whether this call worked. For CKR_OK, CKR_DEVICE_ERROR,
  // CKR_FUNCTION_FAILED in that order, failure ends as CKR_DEVICE_ERROR.
  auto note = [&failure](CK_RV rv) {
    if (failure == CKR_OK) failure = rv;
    return rv == CKR_OK;
  };

  // Limits whose box is unticked are off.
  if (!m_closeSessionsCheckbox->IsChecked()) m_closeSessionsSpin->SetValue(0);
  if (!m_lockUserPinCheckbox->IsChecked()) m_lockUserPinSpin->SetValue(0);
  if (!m_adminPinLockCheckbox->IsChecked()) m_adminPinLockSpin->SetValue(0);

  // The device's own values follow each setter it took, so that a save
  // repeated after a refusal sends only what still differs.
  const int timeout = m_closeSessionsSpin->GetValue();
  // The order of the conditions matters: an unchanged value never reaches the setter, and m_config
  // takes the new value only after the setter worked.
  if (timeout != m_config.sessionTimeoutMinutes &&
      note(gs_vexorFunctions.u32SetSessionTimeout(m_slotId, static_cast<unsigned char>(timeout))))
    m_config.sessionTimeoutMinutes = static_cast<uint8_t>(timeout);
  const int userLogins = m_lockUserPinSpin->GetValue();
  // The same setter serves both login limits; CKU_USER or CKU_SO selects which one it changes.
  if (userLogins != m_config.maxUserLoginFailures &&
      note(gs_vexorFunctions.u32SetMaxLoginFailCnt(m_slotId, CKU_USER, static_cast<unsigned char>(userLogins))))
    m_config.maxUserLoginFailures = static_cast<uint8_t>(userLogins);
  const int adminLogins = m_adminPinLockSpin->GetValue();
  if (adminLogins != m_config.maxSOLoginFailures &&
      note(gs_vexorFunctions.u32SetMaxLoginFailCnt(m_slotId, CKU_SO, static_cast<unsigned char>(adminLogins))))
    m_config.maxSOLoginFailures = static_cast<uint8_t>(adminLogins);

  const int minimum = m_minPasswordLengthSpin->GetValue();
  const int maximum = m_maxPasswordLengthSpin->GetValue();
  // One setter takes both lengths, so a change to either sends the pair: raising the minimum from
  // 8 to 10 with a maximum of 16 sends 10 and 16. m_tokenInfo is not changed here; the refresh at
  // the end reads the lengths back.
  if (static_cast<CK_ULONG>(minimum) != m_tokenInfo.ulMinPinLen ||
      static_cast<CK_ULONG>(maximum) != m_tokenInfo.ulMaxPinLen)
    note(gs_vexorFunctions.u32SetPasswordLengths(m_slotId, static_cast<unsigned char>(minimum),
                                                 static_cast<unsigned char>(maximum)));

  // Without the device's option word its other bits are unknown: sending
  // one would overwrite them.
  if (m_bConfigRead) {
    // Sent at each save, changed or not, unlike the limits above. The boxes are written into
    // m_config before the device answers, so m_config cannot show afterwards whether the device
    // took them.
    vApplyOptionBoxes();
    note(gs_vexorFunctions.u32SetBitOptions(m_slotId, m_config.bitOptions));
  }
  // Comes after the setters, so that m_tokenInfo holds the lengths now in force for the next
  // comparison. A failed read counts as a failed save, though the device keeps what the setters
  // changed.
  note(rvRefreshTokenInfo());
  return failure;
}

// Changes three bits of the word read from the device and leaves its other bits as they were, so
// this only makes sense after a successful read.
void CVEXORSettings::vApplyOptionBoxes() {
  vSetOptionBit(m_config.bitOptions, VEXOR_OPTION_BUTTON_FOR_BACKUP, m_buttonPressCheckbox->IsChecked());
  vSetOptionBit(m_config.bitOptions, VEXOR_OPTION_FIDO2, m_enableFido2Checkbox->IsChecked());
  vSetOptionBit(m_config.bitOptions, VEXOR_OPTION_FIDO, m_enableFidoCheckbox->IsChecked());
}

// The callers handle CKR_TOKEN_CHANGED apart from other failures and show no message of their own
// for it.
CK_RV CVEXORSettings::rvHoldsDevice() { return rvSlotHoldsDevice(this, m_slotId, SerialNumberText(m_tokenInfo)); }

// Needs an initialised module, so it is called inside a caller's bracket. The information is read
// into a local first: a failure leaves m_tokenInfo as it was.
CK_RV CVEXORSettings::rvRefreshTokenInfo() {
  CK_TOKEN_INFO token;
  const CK_RV rv = g_ptr->C_GetTokenInfo(m_slotId, &token);
  if (rv != CKR_OK) return rv;
  // Cut before it is stored, because rvHoldsDevice takes the serial number from m_tokenInfo.
  vCutSerialNumber(token);
  m_tokenInfo = token;
  return CKR_OK;
}

// The name is ignored and the null bitmap returned, as the null icon is below; the dialog loads no
// image resources.
wxBitmap CVEXORSettings::GetBitmapResource(const wxString&) { return wxNullBitmap; }

wxIcon CVEXORSettings::GetIconResource(const wxString&) { return wxNullIcon; }

// Constant, so the tooltips in CreateControls are always set.
bool CVEXORSettings::ShowToolTips() { return true; }

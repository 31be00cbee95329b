/*
 * Runs three commands against a FIDO2 key: set a PIN, change it, reset the authenticator. Each
 * button handler gathers what its command needs and ends in PerformCmd, where the two pointers
 * passed select the command. PerformCmd takes the first key listed, checks what it supports, sends
 * the command and turns the result into a message through outcomeOf. PINs are held in CPinText
 * objects local to the handlers, so the pointers stay valid until PerformCmd returns and the
 * copies are wiped after that.
 */
#include "fido2settings.h"

#include <fido.h>
#include <wx/button.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/statline.h>
#include <wx/textdlg.h>

#include <algorithm>
#include <exception>
#include <memory>

#include "changepassworddlg.h"
#include "cryptoutils/cryptoutils.h"
#include "dialogshape.h"
#include "messageboxes.h"
#include "secretwipe.h"

namespace {

// The event table binds the handlers by these ids, so each must be the id its button gets in
// CreateControls.
enum {
  ID_CHANGE_PIN_BT = 10001,
  ID_SET_PIN_BT = 10015,
  ID_RESET_AUTHENTICATOR_BT = 10016,
};

// CTAP2 statuses that have messages of their own.
const int kPinAuthInvalid = 0x33;    // FIDO_ERR_PIN_AUTH_INVALID
const int kOperationDenied = 0x27;  // FIDO_ERR_OPERATION_DENIED: the button was not pressed

// The flag picks the information box or the error box in PerformCmd.
struct TOutcome {
  wxString text;
  bool bSuccess;
};

// What the user is told of a command's libfido2 result.
TOutcome outcomeOf(const char* newPin, const char* currentPin, int result) {
  // newPin is tested first, as in PerformCmd, so a null newPin means a reset whatever currentPin
  // holds. The two tests must stay in step, or the message would describe another command.
  if (newPin == nullptr) {
    if (result == FIDO_OK) return {_("Reset successful"), true};
    if (result == kOperationDenied) return {_("Device reset failed - button was not pressed."), false};
    return {_("Device reset failed."), false};
  }
  if (currentPin == nullptr) {
    if (result == FIDO_OK) return {_("PIN set successful"), true};
    // The same status is read in two ways: without a current PIN, 0x33 is taken as a PIN already
    // present; with one, further down, as a wrong old PIN.
    if (result == kPinAuthInvalid) return {_("PIN set failed - PIN has already been set."), false};
    return {_("PIN set failed."), false};
  }
  if (result == FIDO_OK) return {_("PIN change successful"), true};
  if (result == kPinAuthInvalid) return {_("PIN change failed - incorrect old PIN."), false};
  return {_("PIN change failed."), false};
}

// A PIN as the key takes it, taken out of its prompt or field; its copy is
// wiped when it goes.
class CPinText {
 public:
  explicit CPinText(wxPasswordEntryDialog& prompt) : m_utf8(TakeSecretUtf8(prompt)) {}
  explicit CPinText(wxTextCtrl* field) : m_utf8(TakeSecretUtf8(field)) {}
  ~CPinText() { vWipeSecret(m_utf8); }
  // A copy would put the PIN into a second buffer; without copies there is one string to wipe for
  // each object.
  CPinText(const CPinText&) = delete;
  CPinText& operator=(const CPinText&) = delete;
  const char* c_str() const { return m_utf8.c_str(); }
  // Its length in characters: the bytes that start one.
  size_t characters() const {
    // In UTF-8 the bytes that continue a character have the top bits 10, so they give 0x80 under
    // the mask 0xC0 and are not counted. The bytes C3 A9 31 hold two characters: A9 & C0 is 80 and
    // is skipped, C3 and 31 count, and the result is 2. An empty PIN gives 0.
    return std::count_if(m_utf8.begin(), m_utf8.end(),
                         [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
  }

 private:
  std::string m_utf8;
};

}  // namespace

wxIMPLEMENT_DYNAMIC_CLASS(CFIDO2SettingsDlg, wxDialog);

// clang-format off
wxBEGIN_EVENT_TABLE(CFIDO2SettingsDlg, wxDialog)
  EVT_BUTTON(ID_SET_PIN_BT, CFIDO2SettingsDlg::OnSetPinBtClick)
  EVT_BUTTON(ID_CHANGE_PIN_BT, CFIDO2SettingsDlg::OnChangePinBtClick)
  EVT_BUTTON(ID_RESET_AUTHENTICATOR_BT, CFIDO2SettingsDlg::OnResetAuthenticatorBtClick)
wxEND_EVENT_TABLE()
// clang-format on

CFIDO2SettingsDlg::CFIDO2SettingsDlg() { Init(); }

CFIDO2SettingsDlg::CFIDO2SettingsDlg(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                                     const wxSize& size, long style) {
  Init();
  Create(parent, id, caption, pos, size, style);
}

bool CFIDO2SettingsDlg::Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                               const wxSize& size, long style) {
  return bCreateDialog(this, parent, id, caption, pos, size, style, [this] { CreateControls(); });
}

CFIDO2SettingsDlg::~CFIDO2SettingsDlg() {}

// This dialog keeps no control pointers, so there is nothing to null.
void CFIDO2SettingsDlg::Init() {}

void CFIDO2SettingsDlg::CreateControls() {
  wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
  SetSizer(top);

  wxStaticBox* box = new wxStaticBox(this, wxID_ANY, _("FIDO2 Authenticator Settings"));
  wxStaticBoxSizer* boxSizer = new wxStaticBoxSizer(box, wxVERTICAL);
  top->Add(boxSizer, 0, wxEXPAND | wxALL, 5);
  wxBoxSizer* column = new wxBoxSizer(wxVERTICAL);
  boxSizer->Add(column, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
  // The three command buttons are children of the box, not of the dialog. Clicks are command
  // events, which climb from the box to the dialog, where the event table catches them.
  column->Add(new wxButton(box, ID_SET_PIN_BT, _("Set PIN")), 0, wxEXPAND | wxALL, 5);
  column->Add(new wxButton(box, ID_CHANGE_PIN_BT, _("Change PIN")), 0, wxEXPAND | wxALL, 5);
  column->Add(new wxButton(box, ID_RESET_AUTHENTICATOR_BT, _("Reset Authenticator")), 0, wxEXPAND | wxALL, 5);
  // An empty spacer that keeps the column at least 250 pixels wide; the expanded buttons fill that
  // width.
  column->Add(250, 5, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);

  top->Add(new wxStaticLine(this, wxID_STATIC, wxDefaultPosition, wxDefaultSize, wxLI_HORIZONTAL), 0,
           wxEXPAND | wxALL, 5);
  wxStdDialogButtonSizer* buttons = new wxStdDialogButtonSizer;
  // There is no Cancel: a command takes effect when its own button is used, and OK merely closes
  // the dialog.
  buttons->AddButton(new wxButton(this, wxID_OK, _("&OK")));
  buttons->Realize();
  top->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
}

void CFIDO2SettingsDlg::OnSetPinBtClick(wxCommandEvent&) {
  wxPasswordEntryDialog prompt(this, _("Please enter the Authenticator PIN"), _("Authenticator PIN required"),
                               wxEmptyString, wxOK | wxCANCEL | wxCENTRE);
  if (prompt.ShowModal() != wxID_OK) return;
  CPinText pin(prompt);
  // Counted in characters, not in bytes of the UTF-8 form.
  if (pin.characters() < 4) {
    vShowError(this, _("PIN too short"));
    return;
  }
  // Null for the current PIN selects setting over changing.
  PerformCmd(pin.c_str(), nullptr);
}

void CFIDO2SettingsDlg::OnChangePinBtClick(wxCommandEvent&) {
  ChangePasswordDlg dialog(this, 10000, _("Change Authenticator PIN"), wxDefaultPosition, wxDefaultSize,
                           wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX | wxTAB_TRAVERSAL);
  dialog.m_message->SetLabel(_("Change the Authenticator PIN. The existing PIN is required."));
  dialog.m_currentLabel->SetLabel(_("Current PIN:"));
  dialog.m_newLabel->SetLabel(_("New PIN:"));
  dialog.m_confirmLabel->SetLabel(_("Confirm new PIN:"));
  // Fit and Centre come after the new labels, because the length of the texts changes the size the
  // dialog needs.
  dialog.Fit();
  dialog.Centre(wxBOTH);
  // The same minimum that OnSetPinBtClick checks itself.
  dialog.m_minLength = 4;
  dialog.m_maxLength = 64;
  if (dialog.ShowModal() != wxID_OK) return;
  // The PINs are taken while the dialog and its fields still exist. Locals are destroyed in
  // reverse order, so both copies are wiped before the dialog goes.
  CPinText newPin(dialog.m_newPassword);
  CPinText currentPin(dialog.m_currentPassword);
  PerformCmd(newPin.c_str(), currentPin.c_str());
}

void CFIDO2SettingsDlg::OnResetAuthenticatorBtClick(wxCommandEvent&) {
  const wxString question = _("All registered account data and the authenticator PIN will be cleared. ") + "\n" +
                            _("For Calderix devices, press the authenticator button and click Yes to continue. Other "
                              "FIDO2 devices may require the device to be unplugged and re-inserted.");
  wxMessageDialog confirm(this, question, _("Confirm reset"), wxYES_NO | wxCENTRE);
  confirm.Centre(wxBOTH);
  // Two nulls select the reset; any answer but Yes leaves the key as it is.
  if (confirm.ShowModal() == wxID_YES) PerformCmd(nullptr, nullptr);
}

void CFIDO2SettingsDlg::PerformCmd(const char* newPin, const char* currentPin) {
  // The first toolbox of the process seeds the shared random generator.
  std::unique_ptr<CCryptoUtils> toolbox;
  // The constructor may throw. Its text is then shown and the command ends before a key is looked
  // for.
  try {
    toolbox = std::make_unique<CCryptoUtils>(nullptr, std::string());  // no PKCS#11 device
  } catch (const std::exception& e) {
    vShowError(this, wxString::FromUTF8(e.what()));
    return;
  }
  fido_dev_t* device = fido_dev_new();
  if (device == nullptr) {
    wxLogError("fido_dev_new");
    return;
  }
  std::vector<std::string> paths, names;
  // EnumFIDO appends, and these vectors are new, so paths[0] is the first key of this listing. A
  // listing that fails leaves them empty and is shown to the user as no device.
  EnumFIDO(paths, names);
  if (paths.empty()) {
    vShowError(this, _("No devices found."));
    fido_dev_free(&device);
    return;
  }
  int result = fido_dev_open(device, paths[0].c_str());
  // Nothing was opened, so the handle is freed without a close.
  if (result != FIDO_OK) {
    wxLogWarning("fido_dev_open: %s (0x%x)", fido_strerr(result), result);
    vShowError(this, _("Failed to open device connection."));
    fido_dev_free(&device);
    return;
  }

  TOutcome outcome;
  // Both tests come before any command is sent. The second looks for the CBOR capability, which
  // CTAP2 commands need and a key that offers only U2F lacks.
  if (fido_dev_protocol(device) != 2) {
    outcome = {_("Not a FIDO2 Authenticator."), false};
  } else if ((fido_dev_flags(device) & FIDO_CAP_CBOR) == 0) {
    outcome = {_("Not a compatible FIDO2 Authenticator."), false};
  } else {
    // fido_dev_set_pin sets a first PIN when currentPin is null and changes the existing one
    // otherwise, so one call serves both PIN buttons.
    result = newPin ? fido_dev_set_pin(device, newPin, currentPin) : fido_dev_reset(device);
    outcome = outcomeOf(newPin, currentPin, result);
  }
  // The key stays open while the box is up.
  if (outcome.bSuccess)
    vShowInfo(this, outcome.text);
  else
    vShowError(this, outcome.text);

  // Each path past a successful open gets here. The close must come before the free, as it still
  // needs the handle; its failure is only logged, since the user has already been told the
  // outcome.
  result = fido_dev_close(device);
  if (result != FIDO_OK) wxLogWarning("fido_dev_close: %s (0x%x)", fido_strerr(result), result);
  fido_dev_free(&device);
}

wxBitmap CFIDO2SettingsDlg::GetBitmapResource(const wxString&) { return wxNullBitmap; }

wxIcon CFIDO2SettingsDlg::GetIconResource(const wxString&) { return wxNullIcon; }

bool CFIDO2SettingsDlg::ShowToolTips() { return true; }

/*
 * Shows a form for a token label and two passwords and closes it with OK only when both passwords
 * are long enough. Both constructors start with Init; the full one goes on to Create, which hands
 * CreateControls to the shared dialog helper as a callback. The fields stay as members, and
 * EndModal hides the dialog without destroying it, so their text can still be read after OK.
 */
#include "initializedlg.h"

#include <wx/button.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "dialoglayout.h"
#include "dialogshape.h"
#include "messageboxes.h"

wxIMPLEMENT_DYNAMIC_CLASS(CInitializeDlg, wxDialog);

wxBEGIN_EVENT_TABLE(CInitializeDlg, wxDialog) EVT_BUTTON(wxID_OK, CInitializeDlg::OnOkClick) wxEND_EVENT_TABLE()

    CInitializeDlg::CInitializeDlg() {
  Init();
}

CInitializeDlg::CInitializeDlg(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                               const wxSize& size, long style) {
  // Init has to come first: run after Create, it would null the field pointers that CreateControls
  // had just stored.
  Init();
  Create(parent, id, caption, pos, size, style);
}

bool CInitializeDlg::Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                            const wxSize& size, long style) {
  return bCreateDialog(this, parent, id, caption, pos, size, style, [this] { CreateControls(); });
}

CInitializeDlg::~CInitializeDlg() {}

void CInitializeDlg::Init() {
  m_labelCtrl = nullptr;
  m_soPasswordCtrl = nullptr;
  m_userPasswordCtrl = nullptr;
}

void CInitializeDlg::CreateControls() {
  wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
  SetSizer(top);

  auto addExplanation = [&](const wxString& explanation) {
    wxStaticText* text = new wxStaticText(this, wxID_STATIC, explanation);
    // Wrapping at 400 pixels keeps a long or translated explanation from stretching the dialog to
    // the width of one line.
    text->Wrap(400);
    top->Add(text, 0, wxALL, 5);
  };
  // A caption and its field on one row, the field taking the rest of it.
  auto addRow = [&](const wxString& caption, auto makeField) {
    // The field comes from a callable so that it is created after its caption; creation order sets
    // the tab order of the controls.
    wxBoxSizer* row = new wxBoxSizer(wxHORIZONTAL);
    top->Add(row, 0, wxEXPAND | wxALL, 5);
    row->Add(new wxStaticText(this, wxID_STATIC, caption), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    wxTextCtrl* field = makeField();
    row->Add(field, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    return field;
  };

  addExplanation(_("Intializing will clear all current key material in the device and set new passwords."));
  m_labelCtrl = addRow(_("HSM Device Label"), [this] { return new wxTextCtrl(this, 10001, _("HSM1")); });
  // A PKCS #11 token label is a 32-byte field, so typing stops at 32 characters.
  m_labelCtrl->SetMaxLength(32);

  addExplanation(
      _("The Admin or Security Officer password will be required to configure the device and re-set "
        "the User password if needed."));
  m_soPasswordCtrl = addRow(_("Admin (SO) password"), [this] {
    return new wxTextCtrl(this, 10002, wxEmptyString, wxDefaultPosition, wxSize(200, -1), wxTE_PASSWORD);
  });

  addExplanation(
      _("The User password (or PIN) will be required during the normal operation of the device, ie. "
        "creating keys and performing cryptographic operations."));
  m_userPasswordCtrl = addRow(_("User (SU) password"), [this] {
    return new wxTextCtrl(this, 10003, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxTE_PASSWORD);
  });

  vAddOkCancelRow(this, top);
}

void CInitializeDlg::OnOkClick(wxCommandEvent&) {
  // Lengths count characters, not the bytes of the UTF-8 form; they are
  // read without a copy of the passwords.
  if (m_soPasswordCtrl->GetLastPosition() < m_minPasswordLength) {
    vShowError(this,
               wxString::Format(_("The admin password is too short - the minimum length is %d"), m_minPasswordLength));
    return;
  }
  if (m_userPasswordCtrl->GetLastPosition() < m_minPasswordLength) {
    vShowError(this,
               wxString::Format(_("The user password is too short - the minimum length is %d"), m_minPasswordLength));
    return;
  }
  // The event is not skipped, so the toolkit's own handling of OK does not run as well and this is
  // the one place where OK closes the dialog.
  EndModal(wxID_OK);
}

wxBitmap CInitializeDlg::GetBitmapResource(const wxString&) { return wxNullBitmap; }

wxIcon CInitializeDlg::GetIconResource(const wxString&) { return wxNullIcon; }

bool CInitializeDlg::ShowToolTips() { return true; }

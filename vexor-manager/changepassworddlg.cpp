/*
 * Lets the user enter a replacement secret and closes with OK only once the new value passes the
 * checks. The constructors clear the control pointers, and CreateControls then fills them through
 * one helper, so that the caller can reword labels and read fields through the public members.
 * OnOkClick takes over the OK button: each refusal shows one box and leaves the dialog open with
 * its text, and success ends the modal loop. The caller's limits take effect at the click, not
 * while typing.
 */
#include "changepassworddlg.h"

#include <wx/button.h>
#include <wx/intl.h>
#include <wx/sizer.h>

#include "dialoglayout.h"
#include "dialogshape.h"
#include "messageboxes.h"
#include "secretwipe.h"

wxIMPLEMENT_DYNAMIC_CLASS(ChangePasswordDlg, wxDialog);

// Handling wxID_OK here keeps wxDialog's default handling from closing the dialog before the
// checks have run.
wxBEGIN_EVENT_TABLE(ChangePasswordDlg, wxDialog) EVT_BUTTON(wxID_OK, ChangePasswordDlg::OnOkClick) wxEND_EVENT_TABLE()

    ChangePasswordDlg::ChangePasswordDlg() {
  Init();
}

ChangePasswordDlg::ChangePasswordDlg(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                                     const wxSize& size, long style) {
  Init();
  Create(parent, id, caption, pos, size, style);
}

bool ChangePasswordDlg::Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                               const wxSize& size, long style) {
  return bCreateDialog(this, parent, id, caption, pos, size, style, [this] { CreateControls(); });
}

ChangePasswordDlg::~ChangePasswordDlg() {}

// The pointers stay null until CreateControls, so after the default constructor alone there is
// nothing to set or read through them.
void ChangePasswordDlg::Init() {
  m_message = nullptr;
  m_currentLabel = nullptr;
  m_currentPassword = nullptr;
  m_newLabel = nullptr;
  m_newPassword = nullptr;
  m_confirmLabel = nullptr;
  m_confirmPassword = nullptr;
}

void ChangePasswordDlg::CreateControls() {
  wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
  SetSizer(top);
  m_message = new wxStaticText(this, wxID_STATIC, wxEmptyString);
  top->Add(m_message, 1, wxEXPAND | wxALL, 5);

  wxFlexGridSizer* fields = new wxFlexGridSizer(0, 2, 0, 0);
  // Column 1 holds the text fields; it takes up any extra width while the labels keep theirs.
  fields->AddGrowableCol(1);
  top->Add(fields, 0, wxEXPAND | wxALL, 5);
  // Adds a label and a masked field as one row. Both pointers are passed by reference, because the
  // helper stores the new controls straight into the class members.
  auto addRow = [&](const wxString& label, wxStaticText*& labelCtrl, wxTextCtrl*& field, wxWindowID id,
                    const wxSize& size) {
    labelCtrl = new wxStaticText(this, wxID_STATIC, label);
    fields->Add(labelCtrl, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    field = new wxTextCtrl(this, id, wxEmptyString, wxDefaultPosition, size, wxTE_PASSWORD);
    fields->Add(field, 1, wxEXPAND | wxALL, 5);
  };
  // Only this row asks for a width. The fields expand to fill their column, so 150 here widens the
  // other two as well.
  addRow(_("Current Password:"), m_currentLabel, m_currentPassword, 10001, wxSize(150, -1));
  addRow(_("New Password:"), m_newLabel, m_newPassword, 10002, wxDefaultSize);
  addRow(_("Confirm New Password:"), m_confirmLabel, m_confirmPassword, 10003, wxDefaultSize);

  vAddOkCancelRow(this, top);
}

void ChangePasswordDlg::OnOkClick(wxCommandEvent&) {
  // Counted in characters of the text as entered, limits inclusive.
  wxString entered = m_newPassword->GetValue();
  wxString confirmed = m_confirmPassword->GetValue();
  // Length and equality are taken now because both copies are wiped before the checks below use
  // the results.
  const size_t length = entered.length();
  const bool match = entered == confirmed;
  // The copies go before any box is shown; the fields keep the text.
  vWipeSecret(entered);
  vWipeSecret(confirmed);
  // The first failing check decides the message, so a value that is both too short and unconfirmed
  // is reported as too short. With limits of 8 and 16, lengths 8 and 16 pass while 7 and 17 are
  // refused. With both limits left at 0, only an empty value gets through.
  if (length < m_minLength) {
    vShowError(this, wxString::Format(_("The new password is too short - the minimum length is %d"), m_minLength));
    return;
  }
  if (length > m_maxLength) {
    vShowError(this, wxString::Format(_("The new password is too long - the maximum length is %d"), m_maxLength));
    return;
  }
  if (!match) {
    vShowError(this, _("The new passwords do not match"));
    return;
  }
  // The event is not skipped, so this call alone closes the dialog. The controls live on until the
  // dialog is destroyed, which lets the caller read the fields after ShowModal.
  EndModal(wxID_OK);
}

wxBitmap ChangePasswordDlg::GetBitmapResource(const wxString&) { return wxNullBitmap; }

wxIcon ChangePasswordDlg::GetIconResource(const wxString&) { return wxNullIcon; }

bool ChangePasswordDlg::ShowToolTips() { return true; }

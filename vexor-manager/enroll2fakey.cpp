/*
 * Builds a form of two text fields and a check box, each under its own explanation, and leaves the
 * work on OK to wxDialog. That handling runs the two text validators and, if both pass, copies the
 * fields into m_key and m_keyId, so the strings hold the user's input only after wxID_OK. The
 * check box has no validator, so its state has to be read from the control while the dialog
 * exists.
 */
#include "enroll2fakey.h"

#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valtext.h>

#include "dialoglayout.h"
#include "dialogshape.h"

wxIMPLEMENT_DYNAMIC_CLASS(CEnroll2FAKeyDlg, wxDialog);

// OK, Cancel and the close box keep the toolkit's handling.
// clang-format off
wxBEGIN_EVENT_TABLE(CEnroll2FAKeyDlg, wxDialog)
wxEND_EVENT_TABLE()

CEnroll2FAKeyDlg::CEnroll2FAKeyDlg() { Init(); }
// clang-format on

CEnroll2FAKeyDlg::CEnroll2FAKeyDlg(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                                   const wxSize& size, long style) {
  // Init goes first: it nulls the pointer that CreateControls, run from Create, then fills. In the
  // other order the pointer would be lost.
  Init();
  Create(parent, id, caption, pos, size, style);
}

bool CEnroll2FAKeyDlg::Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                              const wxSize& size, long style) {
  return bCreateDialog(this, parent, id, caption, pos, size, style, [this] { CreateControls(); });
}

CEnroll2FAKeyDlg::~CEnroll2FAKeyDlg() {}

void CEnroll2FAKeyDlg::Init() { m_privateCheck = nullptr; }

void CEnroll2FAKeyDlg::CreateControls() {
  wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
  SetSizer(top);
  // Cells fill from left to right, two to a row, so each lambda below must add exactly two items;
  // an odd one would shift the later captions into the control column.
  wxFlexGridSizer* grid = new wxFlexGridSizer(0, 2, 0, 0);
  grid->AddGrowableCol(1);
  top->Add(grid, 0, wxEXPAND | wxALL, 5);

  // Each explanation stands beside a small spacer, above the row it explains.
  auto explain = [&](const wxString& text, int flags) {
    grid->Add(5, 5, 0, wxALIGN_CENTER_HORIZONTAL | wxALIGN_CENTER_VERTICAL | wxALL, 5);
    wxStaticText* explanation = new wxStaticText(this, wxID_STATIC, text);
    // Breaks the text at 400 pixels, so that a long explanation does not widen the dialog.
    explanation->Wrap(400);
    grid->Add(explanation, 0, flags | wxALL, 5);
  };
  auto row = [&](const wxString& caption, wxWindow* control, int captionFlags, int controlFlags) {
    grid->Add(new wxStaticText(this, wxID_STATIC, caption), 0, captionFlags | wxALL, 5);
    grid->Add(control, 0, controlFlags | wxALL, 5);
  };

  explain(_("Copy and paste the 2FA key in the key field. The key should be in base32 ie. "
            "jbsw y3dp ..."),
          wxEXPAND);
  wxTextCtrl* keyCtrl = new wxTextCtrl(this, 10001, wxEmptyString);
  row(_("Key"), keyCtrl, wxALIGN_CENTER_VERTICAL, wxEXPAND);

  explain(_("Use a unique combination of your account and the service provider as the key ID, "
            "ie. alice@example.com"),
          wxALIGN_CENTER_VERTICAL);
  wxTextCtrl* keyIdCtrl = new wxTextCtrl(this, 10002, wxEmptyString);
  row(_("Key ID"), keyIdCtrl, wxALIGN_CENTER_VERTICAL, wxEXPAND);

  explain(_("A key marked as private requires the HSM user password to be entered before it can be used."),
          wxALIGN_CENTER_VERTICAL);
  m_privateCheck = new wxCheckBox(this, 10003, wxEmptyString);
  m_privateCheck->SetValue(true);
  row(_("Private"), m_privateCheck, wxALIGN_CENTER_HORIZONTAL | wxALIGN_CENTER_VERTICAL, wxALIGN_CENTER_VERTICAL);

  vAddOkCancelRow(this, top);

  // A validator keeps the address of its member, not a copy. It also fills the field from the
  // member when the dialog opens, so text put there beforehand is shown.
  keyCtrl->SetValidator(wxTextValidator(wxFILTER_EMPTY, &m_key));
  keyIdCtrl->SetValidator(wxTextValidator(wxFILTER_EMPTY, &m_keyId));
}

wxBitmap CEnroll2FAKeyDlg::GetBitmapResource(const wxString&) { return wxNullBitmap; }

wxIcon CEnroll2FAKeyDlg::GetIconResource(const wxString&) { return wxNullIcon; }

bool CEnroll2FAKeyDlg::ShowToolTips() { return true; }

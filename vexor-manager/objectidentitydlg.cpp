/*
 * Builds a small form with a label field and an ID field and ties each field to a string member.
 * Construction runs Init, then Create, whose callback builds the controls. The validators move the
 * text: members to fields when the dialog opens, fields to members when OK passes.
 */
#include "objectidentitydlg.h"

#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/valtext.h>

#include "dialoglayout.h"
#include "dialogshape.h"

wxIMPLEMENT_DYNAMIC_CLASS(CObjectIdentityDlg, wxDialog);

// OK, Cancel and the close box keep the toolkit's handling.
// clang-format off
wxBEGIN_EVENT_TABLE(CObjectIdentityDlg, wxDialog)
wxEND_EVENT_TABLE()

CObjectIdentityDlg::CObjectIdentityDlg() { Init(); }
// clang-format on

CObjectIdentityDlg::CObjectIdentityDlg(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                                       const wxSize& size, long style) {
  // Init must come first: Create's callback fills the control pointers, and a later Init would set
  // them back to null.
  Init();
  Create(parent, id, caption, pos, size, style);
}

bool CObjectIdentityDlg::Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                                const wxSize& size, long style) {
  return bCreateDialog(this, parent, id, caption, pos, size, style, [this] { CreateControls(); });
}

CObjectIdentityDlg::~CObjectIdentityDlg() {}

void CObjectIdentityDlg::Init() {
  m_infoText = nullptr;
  m_objectLabelCtrl = nullptr;
  m_objectIdCtrl = nullptr;
}

void CObjectIdentityDlg::CreateControls() {
  wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
  SetSizer(top);
  m_infoText = new wxStaticText(
      this, wxID_STATIC, _("Provide the label and ID for the X509 certificate. The ID should match the key ID."));
  // Wraps at 350 pixels, or the one-line text would set the width of the dialog.
  m_infoText->Wrap(350);
  top->Add(m_infoText, 0, wxEXPAND | wxALL, 5);

  CCaptionedRows rows(this, top);
  m_objectLabelCtrl = new wxTextCtrl(this, 10001, wxEmptyString);
  m_objectLabelCtrl->SetMaxLength(32);
  rows.Add(_("Label:"), m_objectLabelCtrl);
  m_objectIdCtrl = new wxTextCtrl(this, 10002, wxEmptyString);
  m_objectIdCtrl->SetMaxLength(32);
  rows.Add(_("ID:"), m_objectIdCtrl);
  vAddOkCancelRow(this, top);

  // wxFILTER_EMPTY refuses an empty field and wxFILTER_ALPHANUMERIC other characters, so "key 1"
  // fails for its space while "key1" passes.
  m_objectLabelCtrl->SetValidator(wxTextValidator(wxFILTER_EMPTY | wxFILTER_ALPHANUMERIC, &m_objectLabel));
  m_objectIdCtrl->SetValidator(wxTextValidator(wxFILTER_EMPTY | wxFILTER_ALPHANUMERIC, &m_objectId));
}

wxBitmap CObjectIdentityDlg::GetBitmapResource(const wxString&) { return wxNullBitmap; }

wxIcon CObjectIdentityDlg::GetIconResource(const wxString&) { return wxNullIcon; }

bool CObjectIdentityDlg::ShowToolTips() { return true; }

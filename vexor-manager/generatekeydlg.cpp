/*
 * Asks for the size, label, ID and flags of a key and stores them when OK is accepted.
 * CreateControls places the size row itself, lets tAddKeyIdentityRows add the others and keeps the
 * control pointers it returns. OnOkClick reads the size and the two boxes through those pointers,
 * so it relies on CreateControls having run.
 */
#include "generatekeydlg.h"

#include <wx/intl.h>
#include <wx/sizer.h>

#include "dialoglayout.h"
#include "dialogshape.h"
#include "keyidentityrows.h"

wxIMPLEMENT_DYNAMIC_CLASS(CGenerateSymmetricKeyDlg, wxDialog);

// clang-format off
wxBEGIN_EVENT_TABLE(CGenerateSymmetricKeyDlg, wxDialog)
  EVT_BUTTON(wxID_OK, CGenerateSymmetricKeyDlg::OnOkClick)
wxEND_EVENT_TABLE()

CGenerateSymmetricKeyDlg::CGenerateSymmetricKeyDlg() { Init(); }
// clang-format on

CGenerateSymmetricKeyDlg::CGenerateSymmetricKeyDlg(wxWindow* parent, wxWindowID id, const wxString& caption,
                                                   const wxPoint& pos, const wxSize& size, long style) {
  // The pointers are nulled before Create sets them, not after.
  Init();
  Create(parent, id, caption, pos, size, style);
}

bool CGenerateSymmetricKeyDlg::Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                                      const wxSize& size, long style) {
  return bCreateDialog(this, parent, id, caption, pos, size, style, [this] { CreateControls(); });
}

CGenerateSymmetricKeyDlg::~CGenerateSymmetricKeyDlg() {}

void CGenerateSymmetricKeyDlg::Init() {
  m_keySizeChoice = nullptr;
  m_keyLabelCaption = nullptr;
  m_keyLabelCtrl = nullptr;
  m_keyIdCtrl = nullptr;
  m_privateBox = nullptr;
  m_extractableBox = nullptr;
}

void CGenerateSymmetricKeyDlg::CreateControls() {
  wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
  SetSizer(top);
  // With proportion 1 this text takes the spare height when the dialog grows; the rows and the
  // foot have 0 and keep theirs.
  top->Add(new wxStaticText(this, wxID_STATIC, _("Please specify the key size, label, ID and attributes to use.")), 1,
           wxEXPAND | wxALL, 5);

  CCaptionedRows rows(this, top);
  wxArrayString sizes;
  sizes.Add(_("128"));
  sizes.Add(_("256"));
  m_keySizeChoice = new wxChoice(this, 10002, wxDefaultPosition, wxDefaultSize, sizes, 0);
  // This selects by text, so it must equal an entry of the list. Both go through the same
  // translation, which keeps them equal in any language.
  m_keySizeChoice->SetStringSelection(_("256"));
  rows.Add(_("Key size (bits):"), m_keySizeChoice);
  const TKeyIdentityRows identity = tAddKeyIdentityRows(this, rows, &m_keyLabel, &m_keyId);
  m_keyLabelCaption = identity.labelCaption;
  m_keyLabelCtrl = identity.labelCtrl;
  m_keyIdCtrl = identity.idCtrl;
  m_privateBox = identity.privateBox;
  m_extractableBox = identity.extractableBox;

  vAddOkCancelRow(this, top);
}

void CGenerateSymmetricKeyDlg::OnOkClick(wxCommandEvent&) {
  // Standing in for wxDialog's OK handling, this keeps the dialog open when a check or a copy
  // fails, with the members below unchanged.
  if (!Validate() || !TransferDataFromWindow()) return;
  unsigned long bits = 0;
  // Position plays no part: the text "256", read in base 10, gives 256.
  m_keySizeChoice->GetStringSelection().ToULong(&bits, 10);
  m_bits = bits;
  m_private = m_privateBox->GetValue();
  m_extractable = m_extractableBox->GetValue();
  EndModal(wxID_OK);
}

wxBitmap CGenerateSymmetricKeyDlg::GetBitmapResource(const wxString&) { return wxNullBitmap; }

wxIcon CGenerateSymmetricKeyDlg::GetIconResource(const wxString&) { return wxNullIcon; }

bool CGenerateSymmetricKeyDlg::ShowToolTips() { return true; }

/*
 * Asks for an RSA key size, a label, an ID and two flags, and leaves OK to wxDialog. The size and
 * the flags are not copied into members, so they have to be read through the control pointers
 * before the dialog is destroyed. Those pointers are null until CreateControls, run from Create,
 * has set them.
 */
#include "generatekeypairdlg.h"

#include <wx/intl.h>
#include <wx/sizer.h>

#include "dialoglayout.h"
#include "dialogshape.h"
#include "keyidentityrows.h"

wxIMPLEMENT_DYNAMIC_CLASS(CGenerateKeyPairDlg, wxDialog);

// OK, Cancel and the close box keep the toolkit's handling.
// clang-format off
wxBEGIN_EVENT_TABLE(CGenerateKeyPairDlg, wxDialog)
wxEND_EVENT_TABLE()

CGenerateKeyPairDlg::CGenerateKeyPairDlg() { Init(); }
// clang-format on

CGenerateKeyPairDlg::CGenerateKeyPairDlg(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                                         const wxSize& size, long style) {
  // After Create this call would wipe out the control pointers just set.
  Init();
  Create(parent, id, caption, pos, size, style);
}

bool CGenerateKeyPairDlg::Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                                 const wxSize& size, long style) {
  return bCreateDialog(this, parent, id, caption, pos, size, style, [this] { CreateControls(); });
}

CGenerateKeyPairDlg::~CGenerateKeyPairDlg() {}

void CGenerateKeyPairDlg::Init() {
  m_keySizeSpin = nullptr;
  m_keyLabelCaption = nullptr;
  m_keyLabelCtrl = nullptr;
  m_keyIdCtrl = nullptr;
  m_privateBox = nullptr;
  m_extractableBox = nullptr;
}

void CGenerateKeyPairDlg::CreateControls() {
  wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
  SetSizer(top);
  // The one item with proportion 1, so spare height goes to this text and not to the rows.
  top->Add(
      new wxStaticText(this, wxID_STATIC, _("Please specify the RSA key pair size, label, ID and attributes to use.")),
      1, wxEXPAND | wxALL, 5);

  CCaptionedRows rows(this, top);
  // The last three numbers are the lowest value, the highest and the one shown first: 1024 to 3072
  // bits, opening at 1024.
  m_keySizeSpin =
      new wxSpinCtrl(this, 10002, "1024", wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS, 1024, 3072, 1024);
  m_keySizeSpin->SetIncrement(1);
  if (ShowToolTips()) m_keySizeSpin->SetToolTip(_("Key size must be a multiple of 8"));
  rows.Add(_("Key size (bits):"), m_keySizeSpin);

  // The grid fills in the order of the calls, so these rows come below the key size.
  const TKeyIdentityRows identity = tAddKeyIdentityRows(this, rows, &m_keyLabel, &m_keyId);
  m_keyLabelCaption = identity.labelCaption;
  m_keyLabelCtrl = identity.labelCtrl;
  m_keyIdCtrl = identity.idCtrl;
  m_privateBox = identity.privateBox;
  m_extractableBox = identity.extractableBox;

  vAddOkCancelRow(this, top);
}

wxBitmap CGenerateKeyPairDlg::GetBitmapResource(const wxString&) { return wxNullBitmap; }

wxIcon CGenerateKeyPairDlg::GetIconResource(const wxString&) { return wxNullIcon; }

bool CGenerateKeyPairDlg::ShowToolTips() { return true; }

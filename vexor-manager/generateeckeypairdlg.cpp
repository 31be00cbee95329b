/*
 * Offers a curve family, a size that depends on it, a label, an ID and two flags, and stores the
 * answers when OK is accepted. Choosing a family runs OnCurveChoiceSelected, which refills the
 * size list from CurveSizes; CreateControls sends the same event once to fill the list at the
 * start. A family is known by its position alone, so the list in CreateControls, the cases in
 * CurveSizes and the meaning of m_curve must keep the same order.
 */
#include "generateeckeypairdlg.h"

#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valtext.h>

#include "dialoglayout.h"
#include "dialogshape.h"

wxIMPLEMENT_DYNAMIC_CLASS(CGenerateECKeyPairDlg, wxDialog);

// clang-format off
wxBEGIN_EVENT_TABLE(CGenerateECKeyPairDlg, wxDialog)
  EVT_CHOICE(10001, CGenerateECKeyPairDlg::OnCurveChoiceSelected)
  EVT_BUTTON(wxID_OK, CGenerateECKeyPairDlg::OnOkClick)
wxEND_EVENT_TABLE()

CGenerateECKeyPairDlg::CGenerateECKeyPairDlg() { Init(); }
// clang-format on

CGenerateECKeyPairDlg::CGenerateECKeyPairDlg(wxWindow* parent, wxWindowID id, const wxString& caption,
                                             const wxPoint& pos, const wxSize& size, long style) {
  // Create fills the pointers, so Init must have nulled them before.
  Init();
  Create(parent, id, caption, pos, size, style);
}

bool CGenerateECKeyPairDlg::Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                                   const wxSize& size, long style) {
  return bCreateDialog(this, parent, id, caption, pos, size, style, [this] { CreateControls(); });
}

CGenerateECKeyPairDlg::~CGenerateECKeyPairDlg() {}

void CGenerateECKeyPairDlg::Init() {
  m_curveChoice = nullptr;
  m_bitsChoice = nullptr;
  m_privateBox = nullptr;
  m_extractableBox = nullptr;
}

std::vector<wxString> CGenerateECKeyPairDlg::CurveSizes(int family) {
  // Plain digits, not translated: the caller reads the number shown.
  switch (family) {
    case 0:
      return {"192", "224", "256", "384", "521"};
    case 1:
      return {"192", "224", "256"};
    case 2:
      return {"256", "384", "512"};
    case 3:
      return {"128"};
    case 4:
      return {"224"};
    default:
      // A choice with nothing selected reports -1 and ends here, which leaves the size list empty.
      return {};
  }
}

void CGenerateECKeyPairDlg::CreateControls() {
  wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
  SetSizer(top);
  top->Add(new wxStaticText(this, wxID_STATIC, _("Select the EC Key Pair Attributes")), 0,
           wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
  wxStaticText* note = new wxStaticText(this, wxID_STATIC, _("Note: these are the curves supported by the Vexor"));
  note->Wrap(400);
  top->Add(note, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);

  CCaptionedRows rows(this, top);
  wxArrayString families;
  families.Add(_("SEC1 FIPS 186 R1"));
  families.Add(_("SEC1 Koblitz K1"));
  // The third entry, so position 2: choosing it offers 256, 384 and 512, and OK stores 2 in
  // m_curve.
  families.Add(_("Brainpool R1"));
  families.Add(_("CURVE25519"));
  families.Add(_("CURVE448"));
  m_curveChoice = new wxChoice(this, 10001, wxDefaultPosition, wxDefaultSize, families, 0);
  rows.Add(_("Select curve"), m_curveChoice);
  m_bitsChoice = new wxChoice(this, 10002, wxDefaultPosition, wxDefaultSize, wxArrayString(), 0);
  rows.Add(_("Select bits"), m_bitsChoice);
  wxTextCtrl* labelCtrl = new wxTextCtrl(this, 10003, wxEmptyString);
  rows.Add(_("Key label"), labelCtrl);
  wxTextCtrl* idCtrl = new wxTextCtrl(this, 10004, wxEmptyString);
  rows.Add(_("Key ID"), idCtrl);
  m_privateBox = rows.AddCheckBox(_("Private"), 10005, true);
  m_extractableBox = rows.AddCheckBox(_("Extractable"), 10006, false);

  vAddOkCancelRow(this, top);

  labelCtrl->SetValidator(wxTextValidator(wxFILTER_EMPTY, &m_keyLabel));
  idCtrl->SetValidator(wxTextValidator(wxFILTER_EMPTY, &m_keyId));

  // Open on the first family with its sizes, as a user's choice would fill them.
  m_curveChoice->SetSelection(0);
  // SetSelection sends no event, so one is made by hand and passed through the event table. It is
  // handled at once, and only now, because the handler needs m_bitsChoice to exist.
  wxCommandEvent chosen(wxEVT_CHOICE, 10001);
  chosen.SetEventObject(m_curveChoice);
  GetEventHandler()->ProcessEvent(chosen);
}

void CGenerateECKeyPairDlg::OnCurveChoiceSelected(wxCommandEvent&) {
  m_bitsChoice->Clear();
  for (const wxString& size : CurveSizes(m_curveChoice->GetSelection())) m_bitsChoice->Append(size);
  // A size chosen before is never kept, even where the new family offers it.
  if (!m_bitsChoice->IsEmpty()) m_bitsChoice->SetSelection(0);
}

void CGenerateECKeyPairDlg::OnOkClick(wxCommandEvent&) {
  // This handler takes the place of wxDialog's own OK handling, so it has to run both steps
  // itself. If a field is refused, the dialog stays open and the members set below keep their old
  // values.
  if (!Validate() || !TransferDataFromWindow()) return;
  unsigned long bits = 0;
  // The size is read from the text, not from its position: "384" gives 384. With nothing selected
  // the text is empty and bits is 0.
  m_bitsChoice->GetStringSelection().ToULong(&bits, 10);
  m_bits = bits;
  m_private = m_privateBox->GetValue();
  m_extractable = m_extractableBox->GetValue();
  m_curve = m_curveChoice->GetSelection();
  EndModal(wxID_OK);
}

wxBitmap CGenerateECKeyPairDlg::GetBitmapResource(const wxString&) { return wxNullBitmap; }

wxIcon CGenerateECKeyPairDlg::GetIconResource(const wxString&) { return wxNullIcon; }

bool CGenerateECKeyPairDlg::ShowToolTips() { return true; }

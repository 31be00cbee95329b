/*
 * Gathers the fields of a certificate request and joins them into one subject string. The
 * validators copy the text fields into the members, and GetSubject reads only the members, so a
 * transfer has to come before it. OnOkClick keeps that order and closes the dialog only when
 * GetSubject reports no error. The check boxes have no member values; their state lives in the
 * controls.
 */
#include "requestcertdlg.h"

#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/valtext.h>

#include "dialoglayout.h"
#include "dialogshape.h"
#include "messageboxes.h"

wxIMPLEMENT_DYNAMIC_CLASS(CRequestCertDlg, wxDialog);

// clang-format off
wxBEGIN_EVENT_TABLE(CRequestCertDlg, wxDialog)
  EVT_BUTTON(wxID_OK, CRequestCertDlg::OnOkClick)
wxEND_EVENT_TABLE()

CRequestCertDlg::CRequestCertDlg() { Init(); }
// clang-format on

CRequestCertDlg::CRequestCertDlg(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                                 const wxSize& size, long style) {
  // Init before Create, whose callback builds the controls: the other way round the new pointers
  // would be lost.
  Init();
  Create(parent, id, caption, pos, size, style);
}

bool CRequestCertDlg::Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                             const wxSize& size, long style) {
  return bCreateDialog(this, parent, id, caption, pos, size, style, [this] { CreateControls(); });
}

CRequestCertDlg::~CRequestCertDlg() {}

void CRequestCertDlg::Init() {
  m_introText = nullptr;
  m_cnCtrl = nullptr;
  m_orgCtrl = nullptr;
  m_countryCtrl = nullptr;
  m_emailCtrl = nullptr;
  m_keyUsageBox = nullptr;
  m_digitalSignatureCheck = nullptr;
  m_certSigningCheck = nullptr;
  m_nonRepudiationCheck = nullptr;
  m_emailNote = nullptr;
  m_keyUsageSizer = nullptr;
  // A preset: the country field's validator shows it when the dialog opens.
  m_country = _("US");
}

void CRequestCertDlg::CreateControls() {
  wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
  SetSizer(top);
  m_introText = new wxStaticText(
      this, wxID_STATIC, _("Generate a key and request a TLS certificate to use with the Vexor Network Daemon"));
  top->Add(m_introText, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);

  CCaptionedRows rows(this, top);
  auto field = [&](const wxString& caption, wxWindowID id, long filter, wxString* value,
                   const wxSize& size = wxDefaultSize) {
    // Each call makes one row. The validator is cloned by SetValidator but keeps `value`, so it
    // writes straight into the member; wxFILTER_EMPTY makes a field mandatory, wxFILTER_NONE
    // leaves it optional.
    wxTextCtrl* control = new wxTextCtrl(this, id, wxEmptyString, wxDefaultPosition, size);
    rows.Add(caption, control);
    control->SetValidator(wxTextValidator(filter, value));
    return control;
  };
  m_cnCtrl = field(_("DNS or IP Address (CN):"), 10001, wxFILTER_EMPTY, &m_cn, wxSize(200, -1));
  m_orgCtrl = field(_("Organization (O):"), 10002, wxFILTER_EMPTY, &m_org);
  field(_("Organizational Unit (OU):"), 10005, wxFILTER_NONE, &m_orgUnit);
  field(_("State (ST):"), 10006, wxFILTER_NONE, &m_state);
  field(_("Locality (L):"), 10007, wxFILTER_NONE, &m_locality);
  m_countryCtrl = field(_("Country Code (C):"), 10003, wxFILTER_EMPTY | wxFILTER_ALPHANUMERIC, &m_country);
  m_emailCtrl = field(_("Email Address:"), 10004, wxFILTER_EMPTY, &m_email);

  wxStaticBoxSizer* keyUsage = new wxStaticBoxSizer(wxVERTICAL, this, _("Key Usage Extensions"));
  m_keyUsageSizer = keyUsage;
  m_keyUsageBox = keyUsage->GetStaticBox();
  top->Add(keyUsage, 1, wxEXPAND | wxALL, 5);
  m_digitalSignatureCheck = new wxCheckBox(m_keyUsageBox, 10008, _("Digital Signatures"));
  keyUsage->Add(m_digitalSignatureCheck, 0, wxEXPAND | wxALL, 5);
  m_certSigningCheck = new wxCheckBox(m_keyUsageBox, 10009, _("Certificate Signing"));
  keyUsage->Add(m_certSigningCheck, 0, wxEXPAND | wxALL, 5);
  m_nonRepudiationCheck = new wxCheckBox(m_keyUsageBox, 10010, _("Non repudiation"));
  keyUsage->Add(m_nonRepudiationCheck, 0, wxEXPAND | wxALL, 5);

  m_emailNote = new wxStaticText(
      this, wxID_STATIC,
      _("Please ensure the email address is correct, the certificate will be mailed to this address."));
  top->Add(m_emailNote, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
  vAddOkCancelRow(this, top);
}

// The checks run in order and a later message replaces an earlier one, so with a short name and a
// comma in a field the comma is reported.
wxString CRequestCertDlg::GetSubject(wxString& error) {
  error.clear();
  // Both checks run; the later one's text wins.
  if (m_email.length() < 3 || m_email.Find('@') == wxNOT_FOUND) error = _("Invalid email address.");
  // The request carries it as an IA5String, which holds ASCII only.
  if (!m_email.IsAscii()) error = _("The email address must contain only ASCII characters.");
  // A length test only: "a.b" passes with 3 characters, "ab" does not.
  if (m_cn.length() < 3) error = _("Invalid domain.");

  // The subject is read as comma-separated parts, and a backslash escapes
  // the character after it: a field ending in one would swallow the next
  // part, so both are refused.
  const wxString* fields[] = {&m_email, &m_cn, &m_country, &m_org, &m_locality, &m_state, &m_orgUnit};
  // Without this, an organization "Lab,OU=X" would be read as two parts.
  for (const wxString* field : fields) {
    if (field->Find(',') != wxNOT_FOUND) {
      error = _("Certificate fields cannot contain \",\".");
      return wxEmptyString;
    }
  }
  for (const wxString* field : fields) {
    if (field->Find('\\') != wxNOT_FOUND) {
      error = _("Certificate fields cannot contain \"\\\".");
      return wxEmptyString;
    }
  }

  // CN, C and O are always written, the rest only when filled in: name "hsm.test", country "US",
  // organization "Lab" and locality "Bern" give "CN=hsm.test,C=US,O=Lab,L=Bern" before the e-mail
  // part.
  wxString subject = "CN=" + m_cn + ",C=" + m_country + ",O=" + m_org;
  if (!m_locality.empty()) subject += ",L=" + m_locality;
  if (!m_state.empty()) subject += ",ST=" + m_state;
  if (!m_orgUnit.empty()) subject += ",OU=" + m_orgUnit;
  if (!m_email.empty()) subject += ",emailAddress=" + m_email;
  return subject;
}

void CRequestCertDlg::OnOkClick(wxCommandEvent&) {
  // Validate covers the single fields; the transfer then fills the members for GetSubject.
  if (!Validate() || !TransferDataFromWindow()) return;
  wxString error;
  // Run here for `error` alone; the subject is dropped and can be built again from the same
  // members.
  GetSubject(error);
  if (!error.empty()) {
    vShowError(this, wxString::Format(_("Invalid data entered: %s"), error));
    return;
  }
  EndModal(wxID_OK);
}

void CRequestCertDlg::HideKeyUsage() {
  // The box's sizer hides the box and the boxes inside it together, so
  // the layout leaves no gap where they were.
  m_keyUsageSizer->ShowItems(false);
  Layout();
  // Fits the window to the smaller content and lowers its minimum size; Layout alone would keep
  // the old height.
  GetSizer()->SetSizeHints(this);
}

wxBitmap CRequestCertDlg::GetBitmapResource(const wxString&) { return wxNullBitmap; }

wxIcon CRequestCertDlg::GetIconResource(const wxString&) { return wxNullIcon; }

bool CRequestCertDlg::ShowToolTips() { return true; }

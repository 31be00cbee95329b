#include "verifyfiledlg.h"

#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/statline.h>
#include <wx/stdpaths.h>

#include <exception>
#include <memory>
#include <string>

#include "cryptoutils/cryptoutils.h"
#include "messageboxes.h"
#include "signfiledlg.h"
#include "vexorconfigapp.h"

namespace {

enum {
  ID_VERIFY_FILE_BUTTON = 10001,
  ID_SOURCE_FILEPICKERCTRL = 10002,
  ID_DETACHED_CB = 10003,
  ID_CA_FILEPICKERCTRL = 10004,
  ID_SELF_SIGNED_CB = 10005,
  ID_CUSTOM_CA_CB = 10006,
  ID_DATA_FILECTRL = 10010,
};

// The system's CA bundle where there is one; else the one the resources
// directory links to.
const char kSystemCaBundle[] = "/etc/ssl/cert.pem";
const char kResourcesCaBundle[] = "ca-certificates.crt";

std::string narrowPath(const wxString& path) { return std::string(path.mb_str(wxConvLibc)); }

bool bExists(const wxString& path) { return wxFileName::Exists(path, wxFILE_EXISTS_ANY); }

// A certificate's UTC time as the record holds it, YYYY-MM-DDTHH:MM:SS.
wxString isoTime(const struct tm& time) {
  return wxString::Format("%04d-%02d-%02dT%02d:%02d:%02d", time.tm_year + 1900, time.tm_mon + 1, time.tm_mday,
                          time.tm_hour, time.tm_min, time.tm_sec);
}

wxString commonNameOf(const CDN& name) {
  return name.commonName.empty() ? _("[no certificate CN]") : wxString::FromUTF8(name.commonName);
}

}  // namespace

wxString SignersText(const std::vector<CCertificate>& signers) {
  wxString text = _("Successfully verified the signed file.") + "\n" + _("The file was signed by:") + "\n\n";
  for (const CCertificate& signer : signers) {
    text += _("Signer Common Name:") + " " + commonNameOf(signer.subject);
    if (!signer.subject.mail.empty()) text += "\n" + _("e-mail: ") + wxString::FromUTF8(signer.subject.mail);
    text += "\n" + _("Certificate Issuer:") + " " + commonNameOf(signer.issuer);
    text += "\n" + _("Valid Not After:") + " " + isoTime(signer.notAfter);
    text += "\n" + _("Valid Not Before:") + " " + isoTime(signer.notBefore);
    text += "\n" + _("Serial:") + " " + wxString::FromUTF8(signer.serial);
    text += "\n";
  }
  return text;
}

wxIMPLEMENT_DYNAMIC_CLASS(CVerifyfileDlg, wxDialog);

// clang-format off
wxBEGIN_EVENT_TABLE(CVerifyfileDlg, wxDialog)
  EVT_CHECKBOX(ID_CUSTOM_CA_CB, CVerifyfileDlg::OnCustomCaCbClick)
  EVT_FILEPICKER_CHANGED(ID_SOURCE_FILEPICKERCTRL, CVerifyfileDlg::OnSourceFilepickerctrlFilePickerChanged)
  EVT_CHECKBOX(ID_DETACHED_CB, CVerifyfileDlg::OnDetachedCbClick)
  EVT_FILEPICKER_CHANGED(ID_DATA_FILECTRL, CVerifyfileDlg::OnDataFilectrlFilePickerChanged)
  EVT_BUTTON(wxID_CLOSE, CVerifyfileDlg::OnCloseClick)
  EVT_BUTTON(ID_VERIFY_FILE_BUTTON, CVerifyfileDlg::OnVerifyFileButtonClick)
wxEND_EVENT_TABLE()
// clang-format on

CVerifyfileDlg::CVerifyfileDlg() { Init(); }

CVerifyfileDlg::CVerifyfileDlg(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                               const wxSize& size, long style) {
  Init();
  Create(parent, id, caption, pos, size, style);
}

bool CVerifyfileDlg::Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                            const wxSize& size, long style) {
  SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
  wxDialog::Create(parent, id, caption, pos, size, style, "dialog");
  CreateControls();
  if (GetSizer()) GetSizer()->SetSizeHints(this);
  Centre(wxBOTH);
  return true;
}

CVerifyfileDlg::~CVerifyfileDlg() {}

void CVerifyfileDlg::Init() {
  m_customCaCheckBox = nullptr;
  m_caPicker = nullptr;
  m_selfSignedCheckBox = nullptr;
  m_signaturePicker = nullptr;
  m_detachedCheckBox = nullptr;
  m_signedFilePicker = nullptr;
  m_verifyButton = nullptr;
}

void CVerifyfileDlg::CreateControls() {
  wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
  SetSizer(top);

  wxStaticBoxSizer* options =
      new wxStaticBoxSizer(new wxStaticBox(this, wxID_ANY, _("Verification Options:")), wxVERTICAL);
  top->Add(options, 0, wxEXPAND | wxALL, 5);
  wxFlexGridSizer* optionRows = new wxFlexGridSizer(3, 2, 0, 0);
  optionRows->AddGrowableCol(1);
  options->Add(optionRows, 0, wxEXPAND);
  m_customCaCheckBox = new wxCheckBox(this, ID_CUSTOM_CA_CB, _("Use custom CA certificate bundle"));
  optionRows->Add(m_customCaCheckBox, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  optionRows->Add(5, 5, 0, wxALL, 5);
  optionRows->Add(new wxStaticText(this, wxID_STATIC, _("CA Certificate Bundle:")), 0,
                  wxALIGN_CENTER_VERTICAL | wxALL, 5);
  m_caPicker = new wxFilePickerCtrl(this, ID_CA_FILEPICKERCTRL, wxEmptyString, wxEmptyString,
                                    "PEM Files (*.pem;*.crt)|*.pem;*.crt", wxDefaultPosition, wxDefaultSize,
                                    wxFLP_OPEN | wxFLP_FILE_MUST_EXIST | wxFLP_USE_TEXTCTRL);
  m_caPicker->SetMinSize(wxSize(400, -1));
  m_caPicker->Enable(false);
  optionRows->Add(m_caPicker, 1, wxEXPAND);
  m_selfSignedCheckBox = new wxCheckBox(this, ID_SELF_SIGNED_CB, _("Accept self signed sertificates"));
  optionRows->Add(m_selfSignedCheckBox, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

  wxStaticBoxSizer* files = new wxStaticBoxSizer(new wxStaticBox(this, wxID_ANY, _("Files:")), wxVERTICAL);
  top->Add(files, 0, wxEXPAND | wxALL, 5);
  wxFlexGridSizer* fileRows = new wxFlexGridSizer(3, 2, 0, 0);
  fileRows->AddGrowableCol(1);
  files->Add(fileRows, 0, wxEXPAND);
  fileRows->Add(new wxStaticText(this, wxID_STATIC, _("Signature file:")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  m_signaturePicker = new wxFilePickerCtrl(this, ID_SOURCE_FILEPICKERCTRL, wxEmptyString, wxEmptyString,
                                           "S-MIME Files (*.p7m;*.p7s)|*.p7m;*.p7s", wxDefaultPosition, wxDefaultSize,
                                           wxFLP_OPEN | wxFLP_FILE_MUST_EXIST | wxFLP_USE_TEXTCTRL);
  fileRows->Add(m_signaturePicker, 1, wxEXPAND);
  fileRows->Add(5, 5, 0, wxALL, 5);
  m_detachedCheckBox = new wxCheckBox(this, ID_DETACHED_CB, _("This is a detached signature (.p7s)"));
  fileRows->Add(m_detachedCheckBox, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  fileRows->Add(new wxStaticText(this, wxID_STATIC, _("Signed file:")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  m_signedFilePicker = new wxFilePickerCtrl(this, ID_DATA_FILECTRL, wxEmptyString, wxEmptyString, wxEmptyString,
                                            wxDefaultPosition, wxDefaultSize,
                                            wxFLP_OPEN | wxFLP_FILE_MUST_EXIST | wxFLP_USE_TEXTCTRL);
  m_signedFilePicker->Enable(false);
  fileRows->Add(m_signedFilePicker, 1, wxEXPAND);

  top->Add(new wxStaticLine(this, wxID_STATIC, wxDefaultPosition, wxDefaultSize, wxLI_HORIZONTAL), 0,
           wxEXPAND | wxALL, 5);
  wxBoxSizer* buttons = new wxBoxSizer(wxHORIZONTAL);
  top->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
  buttons->Add(new wxButton(this, wxID_CLOSE, _("&Close")), 0, wxALL, 5);
  m_verifyButton = new wxButton(this, ID_VERIFY_FILE_BUTTON, _("Verify"));
  m_verifyButton->SetDefault();
  m_verifyButton->Enable(false);
  buttons->Add(m_verifyButton, 0, wxALL, 5);
}

void CVerifyfileDlg::DoUpdateGUIOnSourceFileChanged() {
  m_verifyButton->Enable(true);
  const wxString signature = m_signaturePicker->GetPath();
  if (wxFileName(signature).GetExt().Lower() == "p7s") {
    m_detachedCheckBox->SetValue(true);
    // /data/report.pdf.p7s signs /data/report.pdf.
    m_signedFilePicker->SetPath(signature.BeforeLast('.'));
    popFileDialog(m_signedFilePicker);
  } else {
    m_detachedCheckBox->SetValue(false);
    m_signedFilePicker->SetPath(wxEmptyString);
  }
  m_signedFilePicker->Enable(m_detachedCheckBox->GetValue());
}

void CVerifyfileDlg::OnCustomCaCbClick(wxCommandEvent&) { m_caPicker->Enable(m_customCaCheckBox->GetValue()); }

void CVerifyfileDlg::OnSourceFilepickerctrlFilePickerChanged(wxFileDirPickerEvent&) {
  DoUpdateGUIOnSourceFileChanged();
}

void CVerifyfileDlg::OnDetachedCbClick(wxCommandEvent&) {
  m_signedFilePicker->Enable(m_detachedCheckBox->GetValue());
}

void CVerifyfileDlg::OnDataFilectrlFilePickerChanged(wxFileDirPickerEvent&) {}

void CVerifyfileDlg::OnCloseClick(wxCommandEvent&) { EndModal(wxID_CLOSE); }

void CVerifyfileDlg::OnVerifyFileButtonClick(wxCommandEvent&) {
  std::unique_ptr<CCryptoUtils> toolbox;
  try {
    toolbox = std::make_unique<CCryptoUtils>(&wxGetApp());
  } catch (const std::exception& e) {
    vShowError(this, wxString::FromUTF8(e.what()));
    return;
  }
  wxString caBundle = kSystemCaBundle;
  if (!bExists(caBundle)) caBundle = wxStandardPaths::Get().GetResourcesDir() + wxFILE_SEP_PATH + kResourcesCaBundle;
  if (m_customCaCheckBox->GetValue()) {
    if (!bExists(m_caPicker->GetPath())) {
      vShowError(this, _("CA bundle file is invalid."));
      return;
    }
    caBundle = m_caPicker->GetPath();
  }
  const bool bDetached = m_detachedCheckBox->GetValue();
  if (bDetached && !bExists(m_signedFilePicker->GetPath())) {
    vShowError(this, _("A detached signature requires the signed file to be specified."));
    return;
  }
  const bool bBinary = wxFileName(m_signedFilePicker->GetPath()).GetExt().Lower() != "txt";

  std::string err;
  std::vector<CCertificate> signers;
  const CK_RV rv = toolbox->rvCMSVerify(err, narrowPath(caBundle), narrowPath(m_signaturePicker->GetPath()),
                                        narrowPath(m_signedFilePicker->GetPath()), signers, bBinary,
                                        m_selfSignedCheckBox->GetValue());
  if (rv != CKR_OK) {
    if (err.empty()) err = std::string(_("Detail message not available - please inspect the logs.").utf8_str());
    vShowError(this, wxString::Format(_("Failed to verify: \n%s\n"), wxString::FromUTF8(err)));
    return;
  }
  vShowInfo(this, SignersText(signers), _("Signature Verified"));
}

wxBitmap CVerifyfileDlg::GetBitmapResource(const wxString&) { return wxNullBitmap; }

wxIcon CVerifyfileDlg::GetIconResource(const wxString&) { return wxNullIcon; }

bool CVerifyfileDlg::ShowToolTips() { return true; }

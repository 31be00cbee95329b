/*
 * Has a CMS signature file checked against a CA bundle and shows either the signers or the reason
 * for the failure. Choosing a signature file sets the detached box and the signed file's picker,
 * and the user can still change both before clicking Verify. The click handler reads everything
 * afresh from the controls, settles the bundle and the paths, and hands them to CCryptoUtils, so
 * no result carries over to the next click. The handlers use the control pointers without a null
 * test, so Create must have built the controls first.
 */
#include "verifyfiledlg.h"

#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/stattext.h>

#include <exception>
#include <memory>
#include <string>

#include "chosenfile.h"
#include "cryptoutils/cryptoutils.h"
#include "dialogshape.h"
#include "messageboxes.h"
#include "signaturedialogs.h"
#include "signfiledlg.h"
#include "vexorconfigapp.h"

namespace {

// The event table finds its handlers by these ids, so each control must be created with the id
// listed there. ID_CA_FILEPICKERCTRL and ID_SELF_SIGNED_CB have no entry, as the Verify handler
// reads those two controls directly.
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

bool bExists(const wxString& path) { return wxFileName::Exists(path, wxFILE_EXISTS_ANY); }

// A certificate's UTC time as the record holds it, YYYY-MM-DDTHH:MM:SS.
wxString isoTime(const struct tm& time) {
  // struct tm counts years from 1900 and months from 0: tm_year 124 with tm_mon 0 gives 2024-01.
  return wxString::Format("%04d-%02d-%02dT%02d:%02d:%02d", time.tm_year + 1900, time.tm_mon + 1, time.tm_mday,
                          time.tm_hour, time.tm_min, time.tm_sec);
}

wxString commonNameOf(const CDN& name) {
  return name.commonName.empty() ? _("[no certificate CN]") : wxString::FromUTF8(name.commonName);
}

}  // namespace

// Each block ends with a single line end, so the next signer follows without a blank line. The
// e-mail line is left out when the subject has none; an empty list gives the header alone.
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

// An object made by class name comes from the default constructor, so it has no controls until
// Create is called.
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
  // Init must come first: after Create it would null the pointers that CreateControls has just
  // filled.
  Init();
  Create(parent, id, caption, pos, size, style);
}

bool CVerifyfileDlg::Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                            const wxSize& size, long style) {
  return bCreateDialog(this, parent, id, caption, pos, size, style, [this] { CreateControls(); });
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

  wxFlexGridSizer* options = AddGridBox(this, top, _("Verification Options:"), 3);
  m_customCaCheckBox = new wxCheckBox(this, ID_CUSTOM_CA_CB, _("Use custom CA certificate bundle"));
  options->Add(m_customCaCheckBox, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  options->Add(5, 5, 0, wxALL, 5);
  m_caPicker = AddPickerRow(this, options, _("CA Certificate Bundle:"), ID_CA_FILEPICKERCTRL,
                            "PEM Files (*.pem;*.crt)|*.pem;*.crt", wxFLP_OPEN | wxFLP_FILE_MUST_EXIST, false);
  m_caPicker->SetMinSize(wxSize(400, -1));
  m_selfSignedCheckBox = new wxCheckBox(this, ID_SELF_SIGNED_CB, _("Accept self signed sertificates"));
  options->Add(m_selfSignedCheckBox, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

  wxFlexGridSizer* files = AddGridBox(this, top, _("Files:"), 3);
  m_signaturePicker = AddPickerRow(this, files, _("Signature file:"), ID_SOURCE_FILEPICKERCTRL,
                                   "S-MIME Files (*.p7m;*.p7s)|*.p7m;*.p7s", wxFLP_OPEN | wxFLP_FILE_MUST_EXIST, true);
  // The spacer takes a grid cell. Here it precedes the check box, where the options grid has it
  // after, so the box itself moves one cell on.
  files->Add(5, 5, 0, wxALL, 5);
  m_detachedCheckBox = new wxCheckBox(this, ID_DETACHED_CB, _("This is a detached signature (.p7s)"));
  files->Add(m_detachedCheckBox, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  m_signedFilePicker = AddPickerRow(this, files, _("Signed file:"), ID_DATA_FILECTRL, wxEmptyString,
                                    wxFLP_OPEN | wxFLP_FILE_MUST_EXIST, false);

  m_verifyButton = AddCloseAndActionButtons(this, top, ID_VERIFY_FILE_BUTTON, _("Verify"));
}

void CVerifyfileDlg::DoUpdateGUIOnSourceFileChanged() {
  m_verifyButton->Enable(true);
  const wxString signature = m_signaturePicker->GetPath();
  // The extension is compared in lower case, so REPORT.P7S counts as detached too. Any other
  // extension, or none, clears the box and the signed file, even if the user had set them by hand.
  if (wxFileName(signature).GetExt().Lower() == "p7s") {
    m_detachedCheckBox->SetValue(true);
    // /data/report.pdf.p7s signs /data/report.pdf.
    m_signedFilePicker->SetPath(signature.BeforeLast('.'));
    popFileDialog(m_signedFilePicker);
  } else {
    m_detachedCheckBox->SetValue(false);
    m_signedFilePicker->SetPath(wxEmptyString);
  }
  // SetValue raises no check box event, so OnDetachedCbClick does not run and the picker has to be
  // matched to the box here.
  m_signedFilePicker->Enable(m_detachedCheckBox->GetValue());
}

// Unticking the box keeps the path in the picker; the Verify handler ignores it until the box is
// ticked again.
void CVerifyfileDlg::OnCustomCaCbClick(wxCommandEvent&) { m_caPicker->Enable(m_customCaCheckBox->GetValue()); }

void CVerifyfileDlg::OnSourceFilepickerctrlFilePickerChanged(wxFileDirPickerEvent&) {
  DoUpdateGUIOnSourceFileChanged();
}

void CVerifyfileDlg::OnDetachedCbClick(wxCommandEvent&) {
  m_signedFilePicker->Enable(m_detachedCheckBox->GetValue());
}

// Nothing to update: the Verify handler reads the picker's path when it needs it.
void CVerifyfileDlg::OnDataFilectrlFilePickerChanged(wxFileDirPickerEvent&) {}

void CVerifyfileDlg::OnCloseClick(wxCommandEvent&) { EndModal(wxID_CLOSE); }

void CVerifyfileDlg::OnVerifyFileButtonClick(wxCommandEvent&) {
  // Declared outside the try block so that the toolbox lives on until the verification below.
  std::unique_ptr<CCryptoUtils> toolbox;
  try {
    toolbox = std::make_unique<CCryptoUtils>(&wxGetApp(), std::string());  // verifies in software: no device
  } catch (const std::exception& e) {
    vShowError(this, wxString::FromUTF8(e.what()));
    return;
  }
  wxString caBundle = kSystemCaBundle;
  if (!bExists(caBundle)) caBundle = ResourcePath(kResourcesCaBundle);
  // A ticked box with a missing bundle ends in an error rather than falling back to the default
  // one, which would check against authorities the user did not choose.
  if (m_customCaCheckBox->GetValue()) {
    if (!bExists(m_caPicker->GetPath())) {
      vShowError(this, _("CA bundle file is invalid."));
      return;
    }
    caBundle = m_caPicker->GetPath();
  }
  // The box decides, not the extension: the user may have changed it since the file was chosen.
  const bool bDetached = m_detachedCheckBox->GetValue();
  if (bDetached && !bExists(m_signedFilePicker->GetPath())) {
    vShowError(this, _("A detached signature requires the signed file to be specified."));
    return;
  }
  // Only "txt" in either case counts as text: notes.TXT gives false, while report.pdf, a name
  // without an extension and an empty picker give true.
  const bool bBinary = wxFileName(m_signedFilePicker->GetPath()).GetExt().Lower() != "txt";
  std::string caPath, signaturePath, dataPath;
  // The signature file is looked at only once the bundle has passed, so the first refusal ends the
  // click.
  if (!bChosenFileOrTell(this, caBundle, EChosenFile::CaBundle, caPath) ||
      !bChosenFileOrTell(this, m_signaturePicker->GetPath(), EChosenFile::Signature, signaturePath))
    return;
  // An attached signature reads no data file: what the picker holds then is
  // handed on unchecked.
  if (bDetached) {
    if (!bChosenFileOrTell(this, m_signedFilePicker->GetPath(), EChosenFile::SignedData, dataPath)) return;
  } else {
    dataPath = m_signedFilePicker->GetPath().mb_str(wxConvLibc);
  }

  std::string err;
  std::vector<CCertificate> signers;
  const CK_RV rv =
      toolbox->rvCMSVerify(err, caPath, signaturePath, dataPath, signers, bBinary, m_selfSignedCheckBox->GetValue());
  // The signers are read only after CKR_OK, and err only after any other result.
  if (rv == CKR_OK)
    vShowInfo(this, SignersText(signers), _("Signature Verified"));
  else
    vShowError(this, wxString::Format(_("Failed to verify: \n%s\n"), FailureDetail(err)));
}

wxBitmap CVerifyfileDlg::GetBitmapResource(const wxString&) { return wxNullBitmap; }

wxIcon CVerifyfileDlg::GetIconResource(const wxString&) { return wxNullIcon; }

bool CVerifyfileDlg::ShowToolTips() { return true; }

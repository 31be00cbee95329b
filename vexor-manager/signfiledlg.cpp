#include "signfiledlg.h"

#include <dlfcn.h>
#include <wx/dynlib.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>

#include <exception>
#include <optional>
#include <string>

#include "chosenfile.h"
#include "cryptoutils/cryptoutils.h"
#include "devicechange.h"
#include "dialogshape.h"
#include "mainwindow.h"
#include "messageboxes.h"
#include "signaturedialogs.h"
#include "vexorconfigapp.h"

namespace {

enum {
  ID_SIGN_FILE_BUTTON = 10001,
  ID_SOURCE_FILEPICKERCTRL = 10002,
  ID_DETACHED_CB = 10003,
  ID_CERT_CHOICE = 10004,
  ID_DESTINATION_FILECTRL = 10010,
};

// The engine that loads the module for OpenSSL (libp11's "pkcs11").
const char kEngineFile[] = "pkcs11.so";

// The engine library stays mapped once it was loaded: libp11 keeps its key
// methods in static memory, which every unload of the library would leak.
// OpenSSL still loads and releases the engine itself at each signing.
void vKeepMapped(const std::string& libraryPath) {
  static bool bKept = false;
  if (!bKept) bKept = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_NODELETE) != nullptr;
}

}  // namespace

wxString getExtension(bool detached) { return detached ? ".p7s" : ".p7m"; }

void popFileDialog(wxFilePickerCtrl* picker) {
  if (!isSandboxingEnabled()) return;
  wxControl* browse = picker->GetPickerCtrl();
  wxCommandEvent press(wxEVT_BUTTON, browse->GetId());
  press.SetEventObject(browse);
  browse->GetEventHandler()->AddPendingEvent(press);
}

wxIMPLEMENT_DYNAMIC_CLASS(CSignfileDlg, wxDialog);

// clang-format off
wxBEGIN_EVENT_TABLE(CSignfileDlg, wxDialog)
  EVT_CHOICE(ID_CERT_CHOICE, CSignfileDlg::OnCertChoiceSelected)
  EVT_FILEPICKER_CHANGED(ID_SOURCE_FILEPICKERCTRL, CSignfileDlg::OnSourceFilepickerctrlFilePickerChanged)
  EVT_CHECKBOX(ID_DETACHED_CB, CSignfileDlg::OnDetachedCbClick)
  EVT_FILEPICKER_CHANGED(ID_DESTINATION_FILECTRL, CSignfileDlg::OnDestinationFilectrlFilePickerChanged)
  EVT_BUTTON(wxID_CLOSE, CSignfileDlg::OnCloseClick)
  EVT_BUTTON(ID_SIGN_FILE_BUTTON, CSignfileDlg::OnSignFileButtonClick)
wxEND_EVENT_TABLE()
// clang-format on

CSignfileDlg::CSignfileDlg() { Init(); }

CSignfileDlg::CSignfileDlg(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                           const wxSize& size, long style) {
  Init();
  Create(parent, id, caption, pos, size, style);
}

bool CSignfileDlg::Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                          const wxSize& size, long style) {
  return bCreateDialog(this, parent, id, caption, pos, size, style, [this] { CreateControls(); });
}

CSignfileDlg::~CSignfileDlg() {}

void CSignfileDlg::Init() {
  m_certChoice = nullptr;
  m_sourcePicker = nullptr;
  m_detachedCheckBox = nullptr;
  m_destinationPicker = nullptr;
  m_signButton = nullptr;
}

void CSignfileDlg::CreateControls() {
  wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
  SetSizer(top);

  wxFlexGridSizer* certRow = AddGridBox(this, top, _("Signing with:"), 0);
  certRow->Add(new wxStaticText(this, wxID_STATIC, _("Select Certificate:")), 0,
               wxALIGN_CENTER_VERTICAL | wxEXPAND | wxALL, 5);
  m_certChoice = new wxChoice(this, ID_CERT_CHOICE, wxDefaultPosition, wxSize(200, -1), wxArrayString(), 0);
  certRow->Add(m_certChoice, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

  wxFlexGridSizer* files = AddGridBox(this, top, _("Files:"), 3);
  m_sourcePicker = AddPickerRow(this, files, _("Source:"), ID_SOURCE_FILEPICKERCTRL, wxEmptyString,
                                wxFLP_OPEN | wxFLP_FILE_MUST_EXIST, false);
  m_sourcePicker->SetMinSize(wxSize(600, -1));
  files->Add(5, 5, 0, wxALL, 5);
  m_detachedCheckBox = new wxCheckBox(this, ID_DETACHED_CB, _("Create a detached signature (.p7s)"));
  m_detachedCheckBox->SetValue(true);
  files->Add(m_detachedCheckBox, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  // Its own file dialog asks before a chosen file is overwritten.
  m_destinationPicker = AddPickerRow(this, files, _("Destination:"), ID_DESTINATION_FILECTRL, wxEmptyString,
                                     wxFLP_SAVE | wxFLP_OVERWRITE_PROMPT, false);

  m_signButton = AddCloseAndActionButtons(this, top, ID_SIGN_FILE_BUTTON, _("Sign"));
}

void CSignfileDlg::OnCertChoiceSelected(wxCommandEvent&) {
  m_sourcePicker->Enable(true);
  m_destinationPicker->Enable(true);
}

void CSignfileDlg::vProposeDestination() {
  // The whole source name stays: report.pdf becomes report.pdf.p7s.
  m_destinationPicker->SetPath(m_sourcePicker->GetPath() + getExtension(m_detachedCheckBox->GetValue()));
  popFileDialog(m_destinationPicker);
}

void CSignfileDlg::OnSourceFilepickerctrlFilePickerChanged(wxFileDirPickerEvent&) {
  m_signButton->Enable(true);
  vProposeDestination();
}

void CSignfileDlg::OnDetachedCbClick(wxCommandEvent&) {
  // A destination chosen for a source that is not there keeps its extension.
  if (wxFileName::FileExists(m_sourcePicker->GetPath())) vProposeDestination();
}

void CSignfileDlg::OnDestinationFilectrlFilePickerChanged(wxFileDirPickerEvent&) {}

void CSignfileDlg::OnCloseClick(wxCommandEvent&) { EndModal(wxID_CLOSE); }

void CSignfileDlg::OnSignFileButtonClick(wxCommandEvent&) {
  const int selection = m_certChoice->GetSelection();
  if (selection == wxNOT_FOUND || static_cast<size_t>(selection) >= m_certIds.size()) return;
  const wxString source = m_sourcePicker->GetPath();
  const wxString destination = m_destinationPicker->GetPath();
  std::string sourcePath, destinationPath;
  if (!bChosenFileOrTell(this, source, EChosenFile::SignedData, sourcePath) ||
      !bLocalPathOrTell(this, destination, destinationPath))
    return;
  if (wxFileName::Exists(destination, wxFILE_EXISTS_ANY)) {
    wxMessageDialog question(this, _("The destination file already exists.") + "\n" + _("Do you want to overwrite it?"),
                             _("Overwrite file"), wxYES_NO | wxCENTRE);
    question.Centre(wxBOTH);
    if (question.ShowModal() == wxID_NO) return;
  }

  CMainWindow* mainWindow = wxDynamicCast(GetParent(), CMainWindow);
  if (mainWindow == nullptr) return;
  std::string err;
  std::vector<unsigned char> id = m_certIds[selection];
  const bool bDetached = m_detachedCheckBox->GetValue();
  const bool bText = wxFileName(source).GetExt().Lower() == "txt";

  // Always the engine and the module of the resources directory, whatever
  // module the preferences name.
  std::string enginePath, modulePath;
  if (!bLocalPathOrTell(this, ResourcePath(kEngineFile), enginePath) ||
      !bLocalPathOrTell(this, ResourcePath(wxDynamicLibrary::CanonicalizeName("vexor", wxDL_LIBRARY)), modulePath))
    return;
  vKeepMapped(enginePath);

  // The signing proves the password with a login of its own before the
  // engine gets it: a refused one is forgotten and asked again, like every
  // command's. The engine holds the module initialised while it is loaded,
  // so each try loads and releases it, and a password asked again is
  // proven with the module free.
  std::optional<CK_RV> rv;
  try {
    rv = mainWindow->rvWithUserPassword(this, [&](const std::string& password) {
      err.clear();
      CCryptoUtils toolbox(&wxGetApp(), mainWindow->SelectedSerial());
      toolbox.pLoadEngine(err, enginePath, modulePath);  // a failure shows in the signing's own text
      return toolbox.rvCMSSign(err, password, mainWindow->GetSelectedSlotID(), id.data(), id.size(), sourcePath,
                               destinationPath, !bText, bDetached, bText);
    });
  } catch (const std::exception& e) {
    // Only the toolbox's random generator can fail here.
    vShowError(this, wxString::FromUTF8(e.what()));
    return;
  }
  // No password proven on the device: the user was told, or cancelled.
  if (!rv || bToldDeviceChanged(this, *rv)) return;
  if (*rv == CKR_OK)
    vShowInfo(this, _("Successfully signed the file."), _("Success"));
  else
    vShowError(this, wxString::Format(_("Failed to sign: \n%s\n"), FailureDetail(err)));
}

wxBitmap CSignfileDlg::GetBitmapResource(const wxString&) { return wxNullBitmap; }

wxIcon CSignfileDlg::GetIconResource(const wxString&) { return wxNullIcon; }

bool CSignfileDlg::ShowToolTips() { return true; }

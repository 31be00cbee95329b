/*
 * Edits two separate stores in one dialog: the manager's own settings, held in a CConfig handed to
 * SetConfig, and the transport settings of the module configuration, read and written through
 * CLibConfig. Creating the controls loads the transport half; SetConfig fills in the other. Text
 * validators carry values between members and fields, and two check boxes decide which fields are
 * enabled. Test Connection and Save convert address and CA path by the same routine, so a test
 * uses the bytes a save would store. The dialog also receives log messages and keeps the last one
 * for its error box.
 */
#include "settingsdlg.h"

#include <wx/filedlg.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/valtext.h>

#include <climits>

#include "chosenfile.h"
#include "dialoglayout.h"
#include "dialogshape.h"
#include "logformat.h"
#include "managerconfig/config.h"
#include "managerconfig/lib_config.h"
#include "messageboxes.h"
#include "tls_client.h"
#include "vexor/module_loader.h"
#include "vexorconfigapp.h"
#include "zymutil/text.h"

using zymutil::utf8;

namespace {

enum {
  ID_LIBPATH_TEXT = 10001,
  ID_UPDATE_CHECK_CB = 10002,
  ID_3DPARTYLIB_CB = 10003,
  ID_BROWSE_BUTTON = 10004,
  ID_ADDRESS_TEXT = 10005,
  ID_PORT_TEXT = 10006,
  ID_NETWORKED_HSM_CB = 10007,
  ID_TEST_NETWORK_BUTTON = 10008,
  ID_CA_FILE_PICKER = 10010,
};

// Read time-out of the connection test's handshake, in milliseconds.
constexpr unsigned int kTestTimeoutMs = 1000;

// The port field as a decimal number ("08080" is 8080); false when it is no
// number an int holds.
bool bPortNumber(const wxString& text, long& port) { return text.ToLong(&port, 10) && port >= 0 && port <= INT_MAX; }

// Whether bytes converted to the locale's encoding can go into the module
// configuration as they are: JSON text is UTF-8, and the module uses the
// bytes of its strings unchanged (it opens the CA file by them). In a
// locale that is not UTF-8 only names whose bytes happen to be UTF-8 can.
// Otherwise an error box shows `refusal` (a format naming `shown`).
bool bStorableOrTell(wxWindow* parent, const std::string& bytes, const wxString& shown, const wxString& refusal) {
  // FromUTF8 gives an empty string for invalid bytes, so empty input is let through first. An "é"
  // is the single byte E9 in Latin-1 and is refused; in UTF-8 it is C3 A9 and passes.
  if (bytes.empty() || !wxString::FromUTF8(bytes.data(), bytes.size()).empty()) return true;
  const wxString message = wxString::Format(refusal, shown);
  wxLogWarning("%s", message);
  vShowError(parent, message);
  return false;
}

// A caption in the left column and its control in the right one.
void vAddRow(wxWindow* parent, wxFlexGridSizer* grid, const wxString& caption, wxWindow* control) {
  grid->Add(new wxStaticText(parent, wxID_STATIC, caption), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  grid->Add(control, 1, wxEXPAND | wxALIGN_CENTER_VERTICAL | wxALL, 5);
}

}  // namespace

wxIMPLEMENT_DYNAMIC_CLASS(CSettingsDlg, wxDialog);

// clang-format off
wxBEGIN_EVENT_TABLE(CSettingsDlg, wxDialog)
  EVT_CHECKBOX(ID_3DPARTYLIB_CB, CSettingsDlg::On3dpartylibCbClick)
  EVT_BUTTON(ID_BROWSE_BUTTON, CSettingsDlg::OnBrowseButtonClick)
  EVT_CHECKBOX(ID_NETWORKED_HSM_CB, CSettingsDlg::OnNetworkedHsmCbClick)
  EVT_BUTTON(ID_TEST_NETWORK_BUTTON, CSettingsDlg::OnTestNetworkButtonClick)
  EVT_BUTTON(wxID_OK, CSettingsDlg::OnOkClick)
wxEND_EVENT_TABLE()

CSettingsDlg::CSettingsDlg() { Init(); }
// clang-format on

CSettingsDlg::CSettingsDlg(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                           const wxSize& size, long style) {
  Init();
  // Building the controls reads the module configuration, whose failures
  // must reach the manager's log.
  m_logTarget = &wxGetApp();
  Create(parent, id, caption, pos, size, style);
}

bool CSettingsDlg::Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                          const wxSize& size, long style) {
  return bCreateDialog(this, parent, id, caption, pos, size, style, [this] { CreateControls(); });
}

CSettingsDlg::~CSettingsDlg() {}

void CSettingsDlg::Init() {
  m_useExternalLibBox = nullptr;
  m_libPathText = nullptr;
  m_browseButton = nullptr;
  m_updateCheckBox = nullptr;
  m_networkedBox = nullptr;
  m_addressText = nullptr;
  m_portText = nullptr;
  m_caFilePicker = nullptr;
  m_testButton = nullptr;
}

void CSettingsDlg::CreateControls() {
  wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
  SetSizer(top);

  // A group box over the full width holding a two-column grid whose right
  // column grows; the controls are the group box's children.
  auto addGroup = [&](const wxString& title, wxStaticBox*& box) {
    wxStaticBoxSizer* group = new wxStaticBoxSizer(wxVERTICAL, this, title);
    top->Add(group, 0, wxEXPAND | wxALL, 5);
    box = group->GetStaticBox();
    wxFlexGridSizer* grid = new wxFlexGridSizer(2, 0, 0);
    grid->AddGrowableCol(1);
    group->Add(grid, 1, wxEXPAND | wxALL, 5);
    return grid;
  };

  wxStaticBox* box = nullptr;
  wxFlexGridSizer* grid = addGroup(_("Vexor Manager Configuration"), box);
  m_useExternalLibBox = new wxCheckBox(box, ID_3DPARTYLIB_CB, wxEmptyString);
  m_useExternalLibBox->SetValue(false);
  vAddRow(box, grid, _("Use external PKCS#11 Library"), m_useExternalLibBox);

  grid->Add(new wxStaticText(box, wxID_STATIC, _("PKCS#11 Shared library")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  wxBoxSizer* pathRow = new wxBoxSizer(wxHORIZONTAL);
  grid->Add(pathRow, 1, wxEXPAND | wxALIGN_CENTER_VERTICAL, 0);
  m_libPathText = new wxTextCtrl(box, ID_LIBPATH_TEXT, wxEmptyString, wxDefaultPosition, wxSize(200, -1), 0,
                                 wxTextValidator(wxFILTER_NONE, &m_libPath));
  m_libPathText->Enable(false);
  pathRow->Add(m_libPathText, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  m_browseButton = new wxButton(box, ID_BROWSE_BUTTON, _("Browse"));
  m_browseButton->Enable(false);
  pathRow->Add(m_browseButton, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

  m_updateCheckBox = new wxCheckBox(box, ID_UPDATE_CHECK_CB, wxEmptyString);
  m_updateCheckBox->SetValue(true);
  vAddRow(box, grid, _("Check for updates"), m_updateCheckBox);

  grid = addGroup(_("Vexor Device Library Configuration"), box);
  m_networkedBox = new wxCheckBox(box, ID_NETWORKED_HSM_CB, wxEmptyString);
  m_networkedBox->SetValue(false);
  vAddRow(box, grid, _("Connect to networked Vexor"), m_networkedBox);
  // An empty address is refused, but only while the field is enabled: the validator passes a
  // disabled one, so Save works without an address when networking is off. The port field behaves
  // alike.
  m_addressText = new wxTextCtrl(box, ID_ADDRESS_TEXT, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0,
                                 wxTextValidator(wxFILTER_EMPTY, &m_address));
  vAddRow(box, grid, _("Vexor Daemon Address"), m_addressText);
  m_portText = new wxTextCtrl(box, ID_PORT_TEXT, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0,
                              wxTextValidator(wxFILTER_EMPTY | wxFILTER_DIGITS, &m_port));
  vAddRow(box, grid, _("Vexor Daemon Port"), m_portText);
  m_caFilePicker =
      new wxFilePickerCtrl(box, ID_CA_FILE_PICKER, wxEmptyString, wxEmptyString, wxEmptyString, wxDefaultPosition,
                           wxDefaultSize, wxFLP_OPEN | wxFLP_FILE_MUST_EXIST | wxFLP_USE_TEXTCTRL);
  vAddRow(box, grid, _("CA PEM File"), m_caFilePicker);
  // An empty left cell puts the button under the fields.
  grid->Add(5, 5, 0, wxALL, 5);
  m_testButton = new wxButton(box, ID_TEST_NETWORK_BUTTON, _("Test Connection"));
  grid->Add(m_testButton, 0, wxALIGN_LEFT | wxALL, 5);

  vAddOkCancelRow(this, top, _("&Save"));

  vLoadTransportSettings();
}

// Address and port go only into the members here; the validators show them when the dialog opens.
// The picker and the check box, which have no validator, are set directly, so the controls must
// exist by now.
void CSettingsDlg::vLoadTransportSettings() {
  CLibConfig settings(m_logTarget);
  settings.LoadConfig();
  // The stored bytes are in the locale's encoding, the form bStoredTransportOrTell produces.
  m_address = wxString(settings.m_address.c_str(), wxConvLibc);
  // A port of 0 or less counts as not set and leaves the field empty.
  if (settings.m_port > 0) m_port = wxString::Format("%d", settings.m_port);
  m_caFilePicker->SetPath(wxString(settings.m_caFile.c_str(), wxConvLibc));
  // No separate switch is stored: an address means networked, which is why Save clears it to turn
  // networking off.
  m_networkedBox->SetValue(!m_address.empty());
  EnableNetwork(m_networkedBox->IsChecked());
}

// Keeps a pointer to `config`, which must outlive the dialog and be set before OK is handled. An
// empty module path means no external library. The path reaches its field through the validator,
// so this belongs before the dialog is shown.
void CSettingsDlg::SetConfig(CConfig& config) {
  m_managerConfig = &config;
  m_libPath = wxString::FromUTF8(config.m_modulePath);
  const bool external = !m_libPath.empty();
  m_useExternalLibBox->SetValue(external);
  m_libPathText->Enable(external);
  m_browseButton->Enable(external);
  m_updateCheckBox->SetValue(config.m_updateCheck);
}

// Disabling also takes the address and port out of validation.
void CSettingsDlg::EnableNetwork(bool enable) {
  m_addressText->Enable(enable);
  m_portText->Enable(enable);
  m_testButton->Enable(enable);
  m_caFilePicker->Enable(enable);
}

// The path stays in its field when the box is cleared, so ticking it again brings the path back.
void CSettingsDlg::On3dpartylibCbClick(wxCommandEvent&) {
  const bool external = m_useExternalLibBox->IsChecked();
  m_libPathText->Enable(external);
  m_browseButton->Enable(external);
}

void CSettingsDlg::OnBrowseButtonClick(wxCommandEvent&) {
  wxFileDialog chooser(this, _("Select the shared library"), wxEmptyString, wxEmptyString,
                       "Shared libraries (*.dylib;*.so)|*.dylib;*.so", wxFD_OPEN, wxDefaultPosition, wxDefaultSize,
                       "filedlg");
  if (chooser.ShowModal() == wxID_OK) m_libPathText->SetValue(chooser.GetPath());
}

void CSettingsDlg::OnNetworkedHsmCbClick(wxCommandEvent&) { EnableNetwork(m_networkedBox->IsChecked()); }

// Tests what the fields hold now, without saving. A missing CA file or a port that is no number
// moves the focus to its field and stops without a message.
void CSettingsDlg::OnTestNetworkButtonClick(wxCommandEvent&) {
  if (!Validate() || !TransferDataFromWindow()) return;
  const wxString caFile = m_caFilePicker->GetPath();
  if (caFile.empty()) {
    m_caFilePicker->SetFocus();
    return;
  }
  unsigned long port = 0;
  if (!m_port.ToULong(&port, 10)) {
    m_portText->SetFocus();
    return;
  }
  // The file that Save would name, and so the module would open.
  std::string address, caPath;
  if (!bStoredTransportOrTell(address, caPath) || !bReadableOrTell(this, caFile, caPath, EChosenFile::CaBundle)) return;
  // The client gets this dialog as its log target: log() keeps the last message, which gives the
  // reason in the error box below.
  calder::CTLSClient client(address, static_cast<int>(port), caPath, this);
  if (client.Connect(kTestTimeoutMs))
    vShowInfo(this, _("TLS Connection succeeded."), _("Success"));
  else
    vShowError(this, wxString::Format(_("TLS Connection failed: %s."), m_lastLogMessage));
}

// Each return before the end leaves the dialog open for correction. The checks run from the
// library to the port to the module configuration, and EndModal is reached only once SaveConfig
// has succeeded.
void CSettingsDlg::OnOkClick(wxCommandEvent&) {
  if (!Validate() || !TransferDataFromWindow()) return;

  if (m_useExternalLibBox->IsChecked()) {
    const std::string path = utf8(m_libPath);
    // Only a changed path is tried; the stored one is not loaded again.
    if (path != m_managerConfig->m_modulePath) {
      // The dynamic linker would wait for good on a named pipe: only a
      // regular file is tried (one that is missing fails the trial).
      calder::CRegularFile module;
      calder::TFileProblem problem;
      if (!module.bOpen(path, UINT64_MAX, problem) && problem.status == calder::EFileRead::NOT_REGULAR) {
        vShowError(this, FileProblemMessage(m_libPath, problem, EChosenFile::Module));
        return;
      }
      // A trial into pointers of our own: the module in use stays as it is.
      void* library = nullptr;
      CK_FUNCTION_LIST* functions = nullptr;
      if (iLoadLib(&library, &functions, path.c_str()) != LOAD_OK) {
        vShowError(this, _("Failed to load the shared library."));
        return;
      }
      releaseLib(library);
    }
  } else {
    // Empty stands for no external library, as SetConfig reads it.
    m_libPath.clear();
  }

  // m_modified is set only on a real change, so an unchanged choice does not mark the
  // configuration.
  if (m_managerConfig->m_updateCheck != m_updateCheckBox->IsChecked()) {
    m_managerConfig->m_updateCheck = m_updateCheckBox->IsChecked();
    m_managerConfig->m_modified = true;
  }

  long port = 0;
  // With networking off the port text is not looked at. With it on, "8080" passes and a number
  // above INT_MAX is refused, as settings.m_port takes an int.
  if (m_networkedBox->IsChecked() && !bPortNumber(m_port, port)) {
    m_portText->SetFocus();
    return;
  }
  CLibConfig settings(m_logTarget);
  settings.LoadConfig();  // the file's other members are written back as they are
  if (m_networkedBox->IsChecked()) {
    // Writes straight into `settings`; on failure this copy is dropped and the file is untouched.
    if (!bStoredTransportOrTell(settings.m_address, settings.m_caFile)) return;
    settings.m_port = static_cast<int>(port);
  } else {
    // Port and CA file stay, so switching networking on again finds them.
    settings.m_address.clear();
  }
  // Asked after the field checks have passed. The old members could not be read, so saving cannot
  // carry them over; on No the dialog stays open with its entries.
  if (settings.bUnreadable()) {
    if (!bAskYesNo(this,
                   wxString::Format(_("The module configuration file \"%s\" cannot be read. Saving replaces it with "
                                      "a new file that holds only these settings.\n\nReplace it?"),
                                    wxString(settings.getPath().c_str(), *wxConvFileName)),
                   _("Replace configuration file"))) {
      vShowInfo(this, _("Nothing was saved: the module configuration file is left as it is."));
      return;
    }
    settings.vReplaceUnreadable();
  }
  if (!settings.SaveConfig()) {
    vShowError(this, _("Failed to save library config."));
    return;
  }
  EndModal(wxID_OK);
}

// The && chain stops at the first failure, so the later checks do not run. Each text is first
// converted to the locale's bytes, then checked as UTF-8. On false an output may already be
// filled, so callers must use neither.
bool CSettingsDlg::bStoredTransportOrTell(std::string& address, std::string& caFile) {
  const wxString path = m_caFilePicker->GetPath();
  return bLocalTextOrTell(this, m_address, address,
                          _("The daemon address \"%s\" cannot be used: the character encoding of the current locale "
                            "has no form for some of its characters.")) &&
         bStorableOrTell(this, address, m_address,
                         _("The daemon address \"%s\" cannot be stored in the module configuration: in the character "
                           "encoding of the current locale it is not UTF-8, the only form the configuration holds.")) &&
         bLocalPathOrTell(this, path, caFile) &&
         bStorableOrTell(this, caFile, path,
                         _("The CA file \"%s\" cannot be stored in the module configuration: in the character encoding "
                           "of the current locale its name is not UTF-8, the only form the configuration holds. Copy "
                           "it to a name of ASCII characters and choose that."));
}

void CSettingsDlg::log(int level, const std::string& message) {
  m_lastLogMessage = wxString::FromUTF8(message.data(), message.size());
  // FromUTF8 yields nothing for bytes that are not UTF-8; reading them one character per byte
  // keeps a text to show.
  if (m_lastLogMessage.empty() && !message.empty())
    m_lastLogMessage = wxString::From8BitData(message.data(), message.size());
  // The manager's own target maps the levels and writes the text literally.
  wxGetApp().log(level, message);
}

void CSettingsDlg::log(int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vLogFormatted(*this, level, format, args);
  va_end(args);
}

wxBitmap CSettingsDlg::GetBitmapResource(const wxString&) { return wxNullBitmap; }

wxIcon CSettingsDlg::GetIconResource(const wxString&) { return wxNullIcon; }

bool CSettingsDlg::ShowToolTips() { return true; }

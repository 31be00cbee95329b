#include "mainwindow.h"

#include <wx/intl.h>
#include <wx/log.h>
#include <wx/sizer.h>
#include <wx/stdpaths.h>

#include "manager_version.h"
#include "secretwipe.h"
#include "vexor/module_loader.h"
#include "workerthread.h"
#include "workertracker.h"

wxIMPLEMENT_CLASS(CMainWindow, wxFrame);

// Menu and control commands; the thread and file events are bound in
// CreateControls.
// clang-format off
wxBEGIN_EVENT_TABLE(CMainWindow, wxFrame)
  EVT_CHOICE(ID_DEVICE_CHOICE, CMainWindow::OnDeviceChoiceSelected)
  EVT_MENU(ID_UPDATE_MENUITEM, CMainWindow::OnUpdateMenuitemClick)
  EVT_MENU(wxID_ABOUT, CMainWindow::OnAboutClick)
  EVT_BUTTON(ID_CDX_ICON, CMainWindow::OnCdxIconClick)
  EVT_MENU(wxID_PREFERENCES, CMainWindow::OnPreferencesClick)
  EVT_BUTTON(ID_REFRESH_BUTTON, CMainWindow::OnRefreshButtonClick)
  EVT_MENU(ID_LOGS_MI, CMainWindow::OnLogsMiClick)
  EVT_MENU(ID_BACKUP_MI, CMainWindow::OnBackupMiClick)
  EVT_MENU(ID_RESTORE_MI, CMainWindow::OnRestoreMiClick)
  EVT_MENU(ID_BACKUP_DOMAIN_MI, CMainWindow::OnBackupDomainMiClick)
  EVT_MENU(ID_GENERATE_EC_MI, CMainWindow::OnGenerateEcMiClick)
  EVT_MENU(ID_GENERATE_KEYPAIR_MI, CMainWindow::OnGenerateKeypairMiClick)
  EVT_MENU(ID_GENERATE_SYM_MI, CMainWindow::OnGenerateSymMiClick)
  EVT_MENU(ID_GENERATE_CSR_MI, CMainWindow::OnGenerateCsrMiClick)
  EVT_MENU(ID_REQUEST_CERT_MI, CMainWindow::OnRequestCertMiClick)
  EVT_MENU(ID_IMPORT_CERT_MI, CMainWindow::OnImportCertMiClick)
  EVT_MENU(ID_IMPORT_PRIVATE_KEY, CMainWindow::OnImportPrivateKeyClick)
  EVT_MENU(ID_ENROLL2FA_MI, CMainWindow::OnEnroll2faMiClick)
  EVT_BUTTON(ID_SETTINGS_BUTTON, CMainWindow::OnSettingsButtonClick)
  EVT_MENU(ID_BROWSE_MI, CMainWindow::OnBrowseMiClick)
  EVT_BUTTON(ID_2FA_BUTTON, CMainWindow::On2faButtonClick)
  EVT_MENU(ID_FIDO_MI, CMainWindow::OnFidoMiClick)
  EVT_MENU(ID_SIGN_FILE_MI, CMainWindow::OnSignFileMiClick)
  EVT_MENU(ID_VERIFY_FILE_MI, CMainWindow::OnVerifyFileMiClick)
wxEND_EVENT_TABLE()

CMainWindow::CMainWindow() { Init(); }
// clang-format on

CMainWindow::CMainWindow(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos, const wxSize& size,
                         long style) {
  // Init must precede Create, since it would otherwise clear the control pointers that
  // CreateControls sets.
  Init();
  Create(parent, id, title, pos, size, style);
}

bool CMainWindow::Create(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos, const wxSize& size,
                         long style) {
  wxFrame::Create(parent, id, title, pos, size, style, "frame");
  CreateControls();
  // Fits the frame to its controls and makes that its smallest size; this needs the sizer that
  // CreateControls has installed.
  if (GetSizer()) GetSizer()->SetSizeHints(this);
  Centre(wxBOTH);
  // Keeps the width found by the sizer and sets only the height, to 500. The resize shifts the
  // middle of the window, which is why it is centred again afterwards.
  SetSize(wxSize(GetSize().GetWidth(), 500));
  Centre(wxBOTH);
  Raise();
  return true;
}

CMainWindow::~CMainWindow() {
  CWorkerTracker::vRemoveWindow(this);
  vWipeSecret(m_userPassword);
  vWipeSecret(m_unprovenPassword);
}

// Each constructor calls this exactly once, so a window is registered once and the destructor's
// single removal matches it, even for a window that was never given to Create.
void CMainWindow::Init() {
  m_deviceChoice = nullptr;
  m_refreshButton = nullptr;
  m_settingsButton = nullptr;
  m_2faButton = nullptr;
  m_htmlWindow = nullptr;
  m_toolsMenu = nullptr;
  m_progressDialog = nullptr;
  CWorkerTracker::vAddWindow(this);
}

void CMainWindow::CreateControls() {
  wxMenuBar* menuBar = new wxMenuBar;
  wxMenu* helpMenu = new wxMenu;
  helpMenu->Append(ID_UPDATE_MENUITEM, _("Check for &Updates..."), wxEmptyString, wxITEM_NORMAL);
  helpMenu->Append(wxID_ABOUT, _("About"), wxEmptyString, wxITEM_NORMAL);
  // The Tools menu is kept in a member, unlike the Help menu, so it can be reached after this
  // method; the menu bar owns both once they are appended.
  m_toolsMenu = new wxMenu;
  m_toolsMenu->Append(wxID_PREFERENCES, _("&Preferences..."), wxEmptyString, wxITEM_NORMAL);
  m_toolsMenu->Append(ID_FIDO_MI, _("FIDO2 Settings..."), wxEmptyString, wxITEM_NORMAL);
  m_toolsMenu->Append(ID_ENROLL2FA_MI, _("Enroll 2FA ..."), wxEmptyString, wxITEM_NORMAL);
  m_toolsMenu->AppendSeparator();
  m_toolsMenu->Append(ID_VERIFY_FILE_MI, _("Verify files..."), wxEmptyString, wxITEM_NORMAL);
  m_toolsMenu->Append(ID_SIGN_FILE_MI, _("Sign files..."), wxEmptyString, wxITEM_NORMAL);
  m_toolsMenu->Append(ID_GENERATE_EC_MI, _("Generate EC Key Pair..."), wxEmptyString, wxITEM_NORMAL);
  m_toolsMenu->Append(ID_GENERATE_KEYPAIR_MI, _("Generate RSA Key Pair..."), wxEmptyString, wxITEM_NORMAL);
  m_toolsMenu->Append(ID_GENERATE_SYM_MI, _("Generate Symmetric Key..."), wxEmptyString, wxITEM_NORMAL);
  m_toolsMenu->Append(ID_GENERATE_CSR_MI, _("Generate Certificate Signing Request (CSR)..."), wxEmptyString,
                      wxITEM_NORMAL);
  m_toolsMenu->Append(ID_REQUEST_CERT_MI, _("Request Vexor Daemon certificate..."), wxEmptyString, wxITEM_NORMAL);
  m_toolsMenu->Append(ID_IMPORT_CERT_MI, _("Import X509 Certificate..."), wxEmptyString, wxITEM_NORMAL);
  m_toolsMenu->Append(ID_IMPORT_PRIVATE_KEY, _("Import a private key..."), wxEmptyString, wxITEM_NORMAL);
  m_toolsMenu->Append(ID_BROWSE_MI, _("Browse objects..."), wxEmptyString, wxITEM_NORMAL);
  m_toolsMenu->AppendSeparator();
  m_toolsMenu->Append(ID_LOGS_MI, _("Retrieve device logs..."), wxEmptyString, wxITEM_NORMAL);
  m_toolsMenu->Append(ID_BACKUP_MI, _("Backup device..."), wxEmptyString, wxITEM_NORMAL);
  m_toolsMenu->Append(ID_RESTORE_MI, _("Restore device..."), wxEmptyString, wxITEM_NORMAL);
  m_toolsMenu->Append(ID_BACKUP_DOMAIN_MI, _("Manage Backup domain..."), wxEmptyString, wxITEM_NORMAL);
  menuBar->Append(helpMenu, _("&Help"));
  menuBar->Append(m_toolsMenu, _("Tools"));
  SetMenuBar(menuBar);

  wxBoxSizer* page = new wxBoxSizer(wxVERTICAL);
  // The sizer is installed before it is filled; Create later fetches it through GetSizer to work
  // out the size of the frame.
  SetSizer(page);
  wxBoxSizer* deviceRow = new wxBoxSizer(wxHORIZONTAL);
  page->Add(deviceRow, 0, wxEXPAND | wxALL, 5);

  wxBitmapButton* logo = new wxBitmapButton(this, ID_CDX_ICON, GetBitmapResource("logo.png"), wxDefaultPosition,
                                            wxDefaultSize, wxBU_AUTODRAW);
  deviceRow->Add(logo, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

  // The list starts empty; no device is entered while the controls are being laid out.
  m_deviceChoice = new wxChoice(this, ID_DEVICE_CHOICE, wxDefaultPosition, wxSize(200, -1), wxArrayString(), 0);
  deviceRow->Add(m_deviceChoice, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

  m_refreshButton = new wxBitmapButton(this, ID_REFRESH_BUTTON, GetBitmapResource("sync.png"), wxDefaultPosition,
                                       wxSize(50, 50), wxBU_AUTODRAW);
  if (ShowToolTips()) m_refreshButton->SetToolTip(_("Refresh device list"));
  // The proportion of 1 gives this button all the spare width of the row, which pushes the
  // settings and 2FA buttons to the right edge.
  deviceRow->Add(m_refreshButton, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);

  m_settingsButton = new wxBitmapButton(this, ID_SETTINGS_BUTTON, GetBitmapResource("cogs.png"), wxDefaultPosition,
                                        wxSize(50, 50), wxBU_AUTODRAW);
  if (ShowToolTips()) m_settingsButton->SetToolTip(_("Device settings"));
  deviceRow->Add(m_settingsButton, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

  m_2faButton = new wxButton(this, ID_2FA_BUTTON, _("2FA"), wxDefaultPosition, wxDefaultSize, 0);
  deviceRow->Add(m_2faButton, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

  m_htmlWindow = new wxHtmlWindow(this, ID_HTMLWINDOW, wxDefaultPosition, wxSize(200, 150),
                                  wxHW_SCROLLBAR_AUTO | wxBORDER_SUNKEN | wxHSCROLL | wxVSCROLL, "htmlWindow");
  // Small enough that the library table and a token's fifteen rows fit the
  // 500-pixel window with GTK's menu bar inside it.
  m_htmlWindow->SetBorders(5);
  m_htmlWindow->SetStandardFonts(9);
  // The page is the only item with a proportion in the vertical sizer, so it takes all the height
  // the device row leaves.
  page->Add(m_htmlWindow, 1, wxEXPAND | wxALL, 5);

  // Appends to the current title, so a second call would add the version twice.
  SetTitle(GetTitle() + wxString::Format(" V%s", VEXOR_MANAGER_VERSION));

  // These handlers are bound before any worker is started below, so no event can arrive without
  // one. The file event travels as a button event and is told apart from real buttons by its id
  // alone.
  Bind(wxEVT_THREAD, &CMainWindow::OnRPCWorkerEvent, this, ID_RPC_WORKER_EVENT);
  Bind(wxEVT_THREAD, &CMainWindow::OnWorkerEvent, this, ID_WORKER_EVENT);
  Bind(wxEVT_BUTTON, &CMainWindow::OnFileEvent, this, ID_FILE_EVENT);

  // The preferences must be read first: both the module path and the decision about the update
  // check come from them.
  m_config.LoadConfig();
  // A module path in the preferences is loaded without fallback; a failed
  // load shows itself on the device page.
  const int loaded = m_config.m_modulePath.empty() ? iLoadLib(&gs_p11Library)
                                                   : iLoadLib(&gs_p11Library, &g_ptr, m_config.m_modulePath.c_str());
  // An update check starts only after the module has loaded, which iLoadLib reports as 0.
  if (loaded == 0 && m_config.ShouldCheckForUpdate()) vStartUpdateCheck();
  // Saving comes after the possible update check so that the new m_lastCheck is stored with the
  // other preferences; saved earlier, the time would be missing from this write.
  m_config.SaveConfig();
  // Runs whether or not the module loaded, and last, since the controls it refreshes and the
  // library must have been set up by then.
  DoDeviceRefresh();
}

void CMainWindow::vStartUpdateCheck() {
  // The time is noted before the worker runs, so an attempt that fails also counts as a check and
  // is not repeated at once on the next start.
  m_config.m_lastCheck = wxDateTime::Now();
  CWorkerThread* worker = new CWorkerThread(this, JOB_CHECK_TOOL_UPDATE);
  // The worker is run only if its creation succeeded; otherwise the check is dropped without a
  // message from here.
  if (bCreateWorker(worker)) bRunWorker(worker);
}

wxBitmap CMainWindow::GetBitmapResource(const wxString& name) {
  // Images are looked up by file name in the installed resources directory, so "logo.png" becomes
  // that directory, a separator and "logo.png". The type is fixed, so other formats cannot be
  // loaded through this method.
  return wxBitmap(wxStandardPaths::Get().GetResourcesDir() + wxFILE_SEP_PATH + name, wxBITMAP_TYPE_PNG);
}

wxIcon CMainWindow::GetIconResource(const wxString&) { return wxNullIcon; }

bool CMainWindow::ShowToolTips() { return true; }

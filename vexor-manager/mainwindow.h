#pragma once

#include <p11-kit/pkcs11.h>
#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/frame.h>
#include <wx/html/htmlwin.h>
#include <wx/menu.h>
#include <wx/progdlg.h>
#include <wx/thread.h>

#include <optional>
#include <string>
#include <vector>

#include "managerconfig/config.h"
#include "workerevents.h"

class wxThread;
class CWorkerThread;

// Identifiers of the main window's controls and menu items.
enum {
  ID_REFRESH_BUTTON = 10001,
  ID_DEVICE_CHOICE = 10002,
  ID_HTMLWINDOW = 10003,
  ID_SETTINGS_BUTTON = 10004,
  ID_2FA_BUTTON = 10005,
  ID_CDX_ICON = 10006,
  ID_VERIFY_FILE_MI = 10007,
  ID_UPDATE_MENUITEM = 10010,
  ID_GENERATE_KEYPAIR_MI = 10014,
  ID_REQUEST_CERT_MI = 10015,
  ID_BACKUP_MI = 10016,
  ID_RESTORE_MI = 10017,
  ID_IMPORT_CERT_MI = 10019,
  ID_GENERATE_CSR_MI = 10020,
  ID_IMPORT_PRIVATE_KEY = 10021,
  ID_LOGS_MI = 10022,
  ID_BROWSE_MI = 10023,
  ID_GENERATE_EC_MI = 10024,
  ID_ENROLL2FA_MI = 10025,
  ID_FIDO_MI = 10026,
  ID_BACKUP_DOMAIN_MI = 10027,
  ID_SIGN_FILE_MI = 10028,
  ID_GENERATE_SYM_MI = 10029,
};

// The manager's main frame: the Help and Tools menus, the device row (logo,
// device choice, refresh, settings and "2FA" buttons) and the HTML device
// page. It owns the token records and slot ids of the last device refresh,
// the user password proven on a device, and the preferences.
class CMainWindow : public wxFrame {
  wxDECLARE_CLASS(CMainWindow);
  wxDECLARE_EVENT_TABLE();

 public:
  CMainWindow();
  CMainWindow(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos, const wxSize& size,
              long style);
  bool Create(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos, const wxSize& size,
              long style);
  ~CMainWindow() override;

  void Init();
  // Menus, controls, bindings and the start-up work: preferences, module
  // load, weekly update check, first device refresh.
  void CreateControls();
  // A PNG image of the program's resources directory.
  wxBitmap GetBitmapResource(const wxString& name);
  wxIcon GetIconResource(const wxString& name);
  static bool ShowToolTips();

  // Device list and page (mainwindow_devices.cpp).
  void DoDeviceRefresh();
  CK_SLOT_ID GetSelectedSlotID();
  // The selected device's position in the lists; wxNOT_FOUND when none is.
  int iSelectedDevice() const;
  // Its serial number as listed; empty when none is selected.
  std::string SelectedSerial() const;
  void OnDropFiles(wxDropFilesEvent& event);
  void OnDeviceChoiceSelected(wxCommandEvent& event);

  // Device settings and the object browser (mainwindow_settings.cpp).
  void OnSettingsButtonClick(wxCommandEvent& event);
  void OnBrowseMiClick(wxCommandEvent& event);

  // Readiness gates (mainwindow_readiness.cpp).
  bool isInitialized();
  // The user password of the selected device, asked once per device and
  // proven by a user login; empty when there is none (the user was told).
  // A password that the login let pass unproven (the device was logged in
  // already, by another program) is not cached: it serves the rest of the
  // command that asked, within its CCommandPasswordScope, and the next
  // command asks again.
  const std::string& GetUserPassword(wxWindow* parent);
  // Held by a command that asks for the user password, for as long as it
  // runs, its dialogs included; rvWithUserPassword holds one of its own. An
  // unproven password lives in the outermost scope only: it is forgotten
  // when that begins and when it ends.
  class CCommandPasswordScope {
   public:
    explicit CCommandPasswordScope(CMainWindow& window);
    ~CCommandPasswordScope();
    CCommandPasswordScope(const CCommandPasswordScope&) = delete;
    CCommandPasswordScope& operator=(const CCommandPasswordScope&) = delete;

   private:
    CMainWindow& m_window;
  };
  static bool InitializeHsm(CK_TOKEN_INFO& token, wxWindow* parent, CK_SLOT_ID slot);
  // Forgets the user password in use (overwritten: the command's unproven
  // one while it holds one, else the cached one) when the device refused it
  // with that result; true then. The next command asks again.
  bool bForgetRefusedPassword(CK_RV rv);
  // The one way a command logs in with the user password: runs
  // `use(password)`, whose login gives its CK_RV, with the selected
  // device's user password. A password that the device refuses is
  // forgotten; when it was not typed just now (the cache's, which may have
  // been changed elsewhere since, or one the command was let use earlier),
  // the user is asked again and `use` runs once more.
  // Empty when no password was obtained (GetUserPassword has told the
  // user, or the prompt was cancelled): the command ends without a word.
  template <class Use>
  std::optional<CK_RV> rvWithUserPassword(wxWindow* parent, Use use);

  // Worker jobs and their events (mainwindow_workers.cpp).
  void OnWorkerEvent(wxThreadEvent& event);
  void OnRPCWorkerEvent(wxThreadEvent& event);
  void OnFileEvent(wxCommandEvent& event);
  void SendCertRequest(const std::string& email, const std::string& csr);
  bool Cancelled();

  // One-time codes and FIDO2 keys (mainwindow_authenticators.cpp).
  void On2faButtonClick(wxCommandEvent& event);
  void OnFidoMiClick(wxCommandEvent& event);
  // Signing and verifying files; the file event (mainwindow_signatures.cpp).
  void OnSignFileMiClick(wxCommandEvent& event);
  void OnVerifyFileMiClick(wxCommandEvent& event);

  // Update check, about box, logo, preferences and refresh (mainwindow_update.cpp,
  // mainwindow_about.cpp, mainwindow_preferences.cpp).
  void OnUpdateMenuitemClick(wxCommandEvent& event);
  void OnAboutClick(wxCommandEvent& event);
  void OnCdxIconClick(wxCommandEvent& event);
  void OnPreferencesClick(wxCommandEvent& event);
  void OnRefreshButtonClick(wxCommandEvent& event);
  // Device log, backup, restore, backup domain (mainwindow_devicelog.cpp, mainwindow_backup.cpp).
  void OnLogsMiClick(wxCommandEvent& event);
  void OnBackupMiClick(wxCommandEvent& event);
  void OnRestoreMiClick(wxCommandEvent& event);
  void OnBackupDomainMiClick(wxCommandEvent& event);
  // Key generation, certificate request and import commands of the Tools
  // menu (mainwindow_keys.cpp, mainwindow_certrequests.cpp, mainwindow_import.cpp).
  void OnGenerateEcMiClick(wxCommandEvent& event);
  void OnGenerateKeypairMiClick(wxCommandEvent& event);
  void OnGenerateSymMiClick(wxCommandEvent& event);
  void OnGenerateCsrMiClick(wxCommandEvent& event);
  void OnRequestCertMiClick(wxCommandEvent& event);
  void OnImportCertMiClick(wxCommandEvent& event);
  void OnImportPrivateKeyClick(wxCommandEvent& event);
  void OnEnroll2faMiClick(wxCommandEvent& event);

  wxChoice* m_deviceChoice;
  wxBitmapButton* m_refreshButton;
  wxBitmapButton* m_settingsButton;
  wxButton* m_2faButton;
  wxHtmlWindow* m_htmlWindow;
  wxMenu* m_toolsMenu;
  std::vector<CK_TOKEN_INFO> m_tokens;  // parallel to the device choice
  std::vector<CK_SLOT_ID> m_slots;      // parallel to the device choice
  bool m_cancelled = false;
  wxMutex m_cancelMutex{wxMUTEX_RECURSIVE};
  wxProgressDialog* m_progressDialog;
  std::string m_userPassword;  // UTF-8, proven on the device with m_userSerial
  std::string m_userSerial;
  // UTF-8, let pass unproven on the device with m_unprovenSerial, for the
  // command of the outermost CCommandPasswordScope.
  std::string m_unprovenPassword;
  std::string m_unprovenSerial;
  int m_iCommandScopes = 0;  // CCommandPasswordScope objects alive
  CConfig m_config;

 protected:
  // Creates a worker thread; logs "Can't create thread!" and deletes it on failure.
  static bool bCreateWorker(wxThread* worker);
  // Runs a created worker and clears the cancelled flag; on failure logs
  // "Can't create thread!" and disposes of it.
  bool bRunWorker(wxThread* worker);
  // Runs a created worker under an application-modal progress dialog whose
  // gauge keeps moving until the job's final event destroys it.
  bool bRunUnderProgress(wxThread* worker, const wxString& message);

 private:
  void vStartUpdateCheck();
  void vSavePublicKey(const std::string& pem);
  void vSetCancelled(bool cancelled);
  // The device the update check asks about: the selected one, else the first attached.
  wxString UpdateCheckSerial();
  // Greys the window and starts the firmware update; throws "Can't create thread!".
  void vStartFirmwareUpdate(const wxString& serial);
  // Backup's and restore's gates; false after the box that says why.
  bool bBackupGates();

  // A password proven on the selected device is cached.
  bool bUserPasswordCached() const;
  // The running command was let use an unproven password on the selected device.
  bool bUnprovenPasswordHeld() const;
  // A user login with `password` on the selected device, in a bracket and a
  // session of its own (CCryptoUtils::rvProvePin): CKR_OK when the device
  // takes it, CKR_USER_ALREADY_LOGGED_IN when the device was logged in
  // already (usable, not proven); otherwise the result, and in `failure`
  // the text for the user.
  CK_RV rvProveUserPassword(const std::string& password, wxString& failure);
  // After a refresh: the cached password goes when its device is not listed.
  void vForgetPasswordOfUnlisted();

  const std::string m_noPassword;  // what GetUserPassword returns when there is none
};

template <class Use>
std::optional<CK_RV> CMainWindow::rvWithUserPassword(wxWindow* parent, Use use) {
  CCommandPasswordScope command(*this);
  for (bool known = bUserPasswordCached() || bUnprovenPasswordHeld();; known = false) {
    const std::string& password = GetUserPassword(parent);
    if (password.empty()) return std::nullopt;
    const CK_RV rv = use(password);
    if (!bForgetRefusedPassword(rv) || !known) return rv;
  }
}

// The results by which a device refuses a user password (a wrong, locked,
// expired or malformed PIN, or none set).
bool bPasswordRefused(CK_RV rv);

// Backup and restore need firmware 1.5 or later (0.x passes): false, with an
// error box, for 1.0 to 1.4; false without a message when the module has no
// vendor functions.
bool bCheckFWVersion(wxWindow* parent, CK_TOKEN_INFO& token);

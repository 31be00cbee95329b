#pragma once

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/filepicker.h>
#include <wx/textctrl.h>

#include <string>

#include "log_target.h"

class CConfig;

// The manager's preferences: whether an external PKCS#11 module is used and
// its path, the update check, and the networked daemon's address, port and CA
// file (the module configuration's transport settings, written here on Save)
// with a TLS connection test. The module path is left in m_libPath for the
// main window, which loads and stores it. The dialog is a log target itself,
// so that the last line of a failed connection test can be shown.
class CSettingsDlg : public wxDialog, public calder::ILogTarget {
  wxDECLARE_DYNAMIC_CLASS(CSettingsDlg);
  wxDECLARE_EVENT_TABLE();

 public:
  CSettingsDlg();
  CSettingsDlg(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos, const wxSize& size,
               long style);
  bool Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos, const wxSize& size,
              long style);
  ~CSettingsDlg() override;

  void Init();
  void CreateControls();

  // The main window's preferences, shown in the module and update rows; kept
  // for the dialog's lifetime, not owned.
  void SetConfig(CConfig& config);
  // The daemon's address, port, CA file and test button, together.
  void EnableNetwork(bool enable);

  void On3dpartylibCbClick(wxCommandEvent& event);
  void OnBrowseButtonClick(wxCommandEvent& event);
  void OnNetworkedHsmCbClick(wxCommandEvent& event);
  void OnTestNetworkButtonClick(wxCommandEvent& event);
  void OnOkClick(wxCommandEvent& event);

  // Every level is remembered as the last message; 30 and above reach the
  // manager's log.
  void log(int level, const std::string& message) override;
  void log(int level, const char* format, ...) override __attribute__((format(printf, 3, 4)));

  wxBitmap GetBitmapResource(const wxString& name);
  wxIcon GetIconResource(const wxString& name);
  static bool ShowToolTips();

  wxCheckBox* m_useExternalLibBox;
  wxTextCtrl* m_libPathText;
  wxButton* m_browseButton;
  wxCheckBox* m_updateCheckBox;
  wxCheckBox* m_networkedBox;
  wxTextCtrl* m_addressText;
  wxTextCtrl* m_portText;
  wxFilePickerCtrl* m_caFilePicker;
  wxButton* m_testButton;
  wxString m_libPath;  // after Save: the module to use, empty for the built-in search
  wxString m_address;
  wxString m_port;
  CConfig* m_managerConfig = nullptr;
  calder::ILogTarget* m_logTarget = nullptr;  // receives the module configuration's failures
  wxString m_lastLogMessage;

 private:
  // The daemon rows from the module configuration file.
  void vLoadTransportSettings();
  // The daemon's address and CA file as the module configuration stores
  // them, and as the module will use them: the connection test uses what
  // Save stores. False, after a box that names it, for one that cannot be
  // stored.
  bool bStoredTransportOrTell(std::string& address, std::string& caFile);
};

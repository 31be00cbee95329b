#pragma once

#include <wx/dialog.h>

#include <string>
#include <vector>

// Sets, changes and resets the PIN of a FIDO2 security key through libfido2
// alone (no PKCS#11 module). Every command lists the keys afresh, opens the
// first one, reports its result in a message box and closes the key again.
class CFIDO2SettingsDlg : public wxDialog {
  wxDECLARE_DYNAMIC_CLASS(CFIDO2SettingsDlg);
  wxDECLARE_EVENT_TABLE();

 public:
  CFIDO2SettingsDlg();
  CFIDO2SettingsDlg(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos, const wxSize& size,
                    long style);
  bool Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos, const wxSize& size,
              long style);
  ~CFIDO2SettingsDlg() override;

  void Init();
  void CreateControls();

  void OnSetPinBtClick(wxCommandEvent& event);
  void OnChangePinBtClick(wxCommandEvent& event);
  void OnResetAuthenticatorBtClick(wxCommandEvent& event);

  // New and current PIN given: change the PIN; new PIN only: set it;
  // neither: reset the key. PINs are NUL-terminated UTF-8.
  void PerformCmd(const char* newPin, const char* currentPin);

  // Lists the attached FIDO2 keys through libfido2 (at most 64): appends each
  // key's device path to `paths` and its product string to `names`, in the
  // order libfido2 gives them, so that entry i of both describes one key.
  // What the vectors held stays in front; failures are only logged.
  static void EnumFIDO(std::vector<std::string>& paths, std::vector<std::string>& names);

  wxBitmap GetBitmapResource(const wxString& name);
  wxIcon GetIconResource(const wxString& name);
  static bool ShowToolTips();
};

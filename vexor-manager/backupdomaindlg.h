#pragma once

#include <wx/dialog.h>

#include <memory>
#include <string>

class UpdateRPC;

// Explains backup domains and joins a new device to the domain of the one
// attached device, or creates a new domain for it, in exchanges with the
// update server, which drives the device itself. Reports its own results.
class CBackupDomainDlg : public wxDialog {
  wxDECLARE_DYNAMIC_CLASS(CBackupDomainDlg);
  wxDECLARE_EVENT_TABLE();

 public:
  CBackupDomainDlg();
  CBackupDomainDlg(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos, const wxSize& size,
                   long style);
  bool Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos, const wxSize& size,
              long style);
  ~CBackupDomainDlg() override;

  void Init();
  void CreateControls();

  // The serial number of the one attached device; empty after a message box
  // that says why there is none.
  std::string getDeviceSN();

  void OnJoinButtonClick(wxCommandEvent& event);
  void OnCreateButtonClick(wxCommandEvent& event);

  wxBitmap GetBitmapResource(const wxString& name);
  wxIcon GetIconResource(const wxString& name);
  static bool ShowToolTips();

  // The update server's client; every command starts on a new one, whose
  // progress events come to this dialog (and are not shown).
  std::unique_ptr<UpdateRPC> m_rpc;

 private:
  void vNewClient();
};

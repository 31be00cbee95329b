#pragma once

#include <wx/dialog.h>
#include <wx/textctrl.h>

#include <cstdint>

// Collects what the initialisation of a token needs: its label and the admin
// (SO) and user passwords, both at least m_minPasswordLength characters long.
// Its opener (CMainWindow::InitializeHsm) reads the fields after OK.
class CInitializeDlg : public wxDialog {
  wxDECLARE_DYNAMIC_CLASS(CInitializeDlg);
  wxDECLARE_EVENT_TABLE();

 public:
  CInitializeDlg();
  CInitializeDlg(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos, const wxSize& size,
                 long style);
  bool Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos, const wxSize& size,
              long style);
  ~CInitializeDlg() override;

  void Init();
  void CreateControls();
  void OnOkClick(wxCommandEvent& event);

  wxBitmap GetBitmapResource(const wxString& name);
  wxIcon GetIconResource(const wxString& name);
  static bool ShowToolTips();

  wxTextCtrl* m_labelCtrl;
  wxTextCtrl* m_soPasswordCtrl;
  wxTextCtrl* m_userPasswordCtrl;
  uint32_t m_minPasswordLength = 0;  // set by the opener
};

#pragma once

#include <wx/dialog.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <cstdint>

// Asks for a secret to be replaced: the current value, a new value and its
// confirmation. OK is accepted only when the new value has m_minLength to
// m_maxLength characters and the confirmation equals it; the current value is
// handed back unexamined. The caller sets the message, the labels it changes
// and both limits before ShowModal.
class ChangePasswordDlg : public wxDialog {
  wxDECLARE_DYNAMIC_CLASS(ChangePasswordDlg);
  wxDECLARE_EVENT_TABLE();

 public:
  ChangePasswordDlg();
  ChangePasswordDlg(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos, const wxSize& size,
                    long style);
  bool Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos, const wxSize& size,
              long style);
  ~ChangePasswordDlg() override;

  void Init();
  void CreateControls();
  void OnOkClick(wxCommandEvent& event);

  wxBitmap GetBitmapResource(const wxString& name);
  wxIcon GetIconResource(const wxString& name);
  static bool ShowToolTips();

  wxStaticText* m_message;
  wxStaticText* m_currentLabel;
  wxTextCtrl* m_currentPassword;
  wxStaticText* m_newLabel;
  wxTextCtrl* m_newPassword;
  wxStaticText* m_confirmLabel;
  wxTextCtrl* m_confirmPassword;
  uint32_t m_minLength = 0;  // set by the caller
  uint32_t m_maxLength = 0;  // set by the caller
};

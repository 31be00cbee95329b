#pragma once

#include <wx/checkbox.h>
#include <wx/dialog.h>

// Collects a TOTP secret to store on the device: the secret as base32 text,
// a key ID by which the user recognises it later, and whether the stored key
// is private. No handlers of its own: the toolkit's OK handling refuses
// empty fields and copies both into the members. Whether the text is base32
// is for the opener to decide.
class CEnroll2FAKeyDlg : public wxDialog {
  wxDECLARE_DYNAMIC_CLASS(CEnroll2FAKeyDlg);
  wxDECLARE_EVENT_TABLE();

 public:
  CEnroll2FAKeyDlg();
  CEnroll2FAKeyDlg(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos, const wxSize& size,
                   long style);
  bool Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos, const wxSize& size,
              long style);
  ~CEnroll2FAKeyDlg() override;

  void Init();
  void CreateControls();

  wxBitmap GetBitmapResource(const wxString& name);
  wxIcon GetIconResource(const wxString& name);
  static bool ShowToolTips();

  wxCheckBox* m_privateCheck;
  wxString m_key;
  wxString m_keyId;
};

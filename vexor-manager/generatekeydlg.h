#pragma once

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

// Collects the parameters of a symmetric (AES) key to generate on the device:
// 128 or 256 bits, the key's label and ID, and whether it is private and
// extractable. Its OK handler stores them in the members that the caller
// reads after wxID_OK.
class CGenerateSymmetricKeyDlg : public wxDialog {
  wxDECLARE_DYNAMIC_CLASS(CGenerateSymmetricKeyDlg);
  wxDECLARE_EVENT_TABLE();

 public:
  CGenerateSymmetricKeyDlg();
  CGenerateSymmetricKeyDlg(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                           const wxSize& size, long style);
  bool Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos, const wxSize& size,
              long style);
  ~CGenerateSymmetricKeyDlg() override;

  void Init();
  void CreateControls();
  void OnOkClick(wxCommandEvent& event);

  wxBitmap GetBitmapResource(const wxString& name);
  wxIcon GetIconResource(const wxString& name);
  static bool ShowToolTips();

  wxChoice* m_keySizeChoice;
  wxStaticText* m_keyLabelCaption;
  wxTextCtrl* m_keyLabelCtrl;
  wxTextCtrl* m_keyIdCtrl;
  wxCheckBox* m_privateBox;
  wxCheckBox* m_extractableBox;
  wxString m_keyId;
  wxString m_keyLabel;
  // Stored by OnOkClick; read by the caller after wxID_OK.
  bool m_private = true;
  bool m_extractable = false;
  unsigned long m_bits = 0;
};

#pragma once

#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

// Collects the parameters of an RSA key pair to generate on the device: the
// modulus size, the label and ID both keys get, and whether the private key is
// private and extractable. It has no handlers of its own: the toolkit's OK
// handling runs the two validators and copies label and ID into the members.
// The caller reads the size and the two boxes from the controls.
class CGenerateKeyPairDlg : public wxDialog {
  wxDECLARE_DYNAMIC_CLASS(CGenerateKeyPairDlg);
  wxDECLARE_EVENT_TABLE();

 public:
  CGenerateKeyPairDlg();
  CGenerateKeyPairDlg(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos, const wxSize& size,
                      long style);
  bool Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos, const wxSize& size,
              long style);
  ~CGenerateKeyPairDlg() override;

  void Init();
  void CreateControls();

  wxBitmap GetBitmapResource(const wxString& name);
  wxIcon GetIconResource(const wxString& name);
  static bool ShowToolTips();

  wxSpinCtrl* m_keySizeSpin;
  wxStaticText* m_keyLabelCaption;
  wxTextCtrl* m_keyLabelCtrl;
  wxTextCtrl* m_keyIdCtrl;
  wxCheckBox* m_privateBox;
  wxCheckBox* m_extractableBox;
  wxString m_keyId;
  wxString m_keyLabel;
};

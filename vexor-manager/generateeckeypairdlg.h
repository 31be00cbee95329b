#pragma once

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dialog.h>

#include <vector>

// Collects the parameters of an EC key pair to generate on the device: the
// curve family and a key size that family offers, the label and ID both keys
// get, and whether the private key is private and extractable. Its OK handler
// stores them in the members that the caller reads after wxID_OK.
class CGenerateECKeyPairDlg : public wxDialog {
  wxDECLARE_DYNAMIC_CLASS(CGenerateECKeyPairDlg);
  wxDECLARE_EVENT_TABLE();

 public:
  CGenerateECKeyPairDlg();
  CGenerateECKeyPairDlg(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                        const wxSize& size, long style);
  bool Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos, const wxSize& size,
              long style);
  ~CGenerateECKeyPairDlg() override;

  void Init();
  void CreateControls();
  // Offers the sizes of the family now chosen, the first one selected.
  void OnCurveChoiceSelected(wxCommandEvent& event);
  void OnOkClick(wxCommandEvent& event);

  // The key sizes a curve family offers, in the order shown; empty for an
  // index outside the families.
  static std::vector<wxString> CurveSizes(int family);

  wxBitmap GetBitmapResource(const wxString& name);
  wxIcon GetIconResource(const wxString& name);
  static bool ShowToolTips();

  wxChoice* m_curveChoice;
  wxChoice* m_bitsChoice;
  wxCheckBox* m_privateBox;
  wxCheckBox* m_extractableBox;
  wxString m_keyId;
  wxString m_keyLabel;
  // Stored by OnOkClick; read by the caller after wxID_OK.
  bool m_private = true;
  bool m_extractable = false;
  int m_curve = 0;  // an EECCurve value
  unsigned long m_bits = 0;
};

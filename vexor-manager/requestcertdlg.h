#pragma once

#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

// Collects the distinguished name of a certificate request and, for a CSR
// made with a device key, the key usages it asks for. OK is refused while
// GetSubject finds the fields invalid. The openers change the heading, the
// e-mail note or hide the key-usage group before showing it, and read the
// subject, the e-mail address and the three boxes after wxID_OK.
class CRequestCertDlg : public wxDialog {
  wxDECLARE_DYNAMIC_CLASS(CRequestCertDlg);
  wxDECLARE_EVENT_TABLE();

 public:
  CRequestCertDlg();
  CRequestCertDlg(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos, const wxSize& size,
                  long style);
  bool Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos, const wxSize& size,
              long style);
  ~CRequestCertDlg() override;

  void Init();
  void CreateControls();
  void OnOkClick(wxCommandEvent& event);

  // The subject as the CSR writer reads it ("CN=...,C=...,O=..." and the
  // non-empty L, ST, OU and emailAddress parts), built from the members.
  // On invalid input it returns an empty text and sets `error`; an empty
  // `error` means success.
  wxString GetSubject(wxString& error);
  // Hides the "Key Usage Extensions" group with its three boxes and fits
  // the dialog to what is left.
  void HideKeyUsage();

  wxBitmap GetBitmapResource(const wxString& name);
  wxIcon GetIconResource(const wxString& name);
  static bool ShowToolTips();

  wxStaticText* m_introText;
  wxTextCtrl* m_cnCtrl;
  wxTextCtrl* m_orgCtrl;
  wxTextCtrl* m_countryCtrl;
  wxTextCtrl* m_emailCtrl;
  wxStaticBox* m_keyUsageBox;
  wxCheckBox* m_digitalSignatureCheck;
  wxCheckBox* m_certSigningCheck;
  wxCheckBox* m_nonRepudiationCheck;
  wxStaticText* m_emailNote;
  wxString m_cn;
  wxString m_org;
  wxString m_country;
  wxString m_email;
  wxString m_orgUnit;
  wxString m_state;
  wxString m_locality;

 private:
  wxStaticBoxSizer* m_keyUsageSizer;  // holds m_keyUsageBox and its three boxes
};

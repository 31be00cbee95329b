#pragma once

#include <wx/dialog.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

// Asks for the label and ID under which an imported certificate or private
// key is stored on the token: each up to 32 letters or digits, never empty.
// No handlers of its own: the toolkit's OK handling runs the validators and
// copies both fields into the members. The private-key import replaces the
// explanation before showing it.
class CObjectIdentityDlg : public wxDialog {
  wxDECLARE_DYNAMIC_CLASS(CObjectIdentityDlg);
  wxDECLARE_EVENT_TABLE();

 public:
  CObjectIdentityDlg();
  CObjectIdentityDlg(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos, const wxSize& size,
                     long style);
  bool Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos, const wxSize& size,
              long style);
  ~CObjectIdentityDlg() override;

  void Init();
  void CreateControls();

  wxBitmap GetBitmapResource(const wxString& name);
  wxIcon GetIconResource(const wxString& name);
  static bool ShowToolTips();

  wxStaticText* m_infoText;
  wxTextCtrl* m_objectLabelCtrl;
  wxTextCtrl* m_objectIdCtrl;
  wxString m_objectId;
  wxString m_objectLabel;
};

#pragma once

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/filepicker.h>

#include <vector>

struct CCertificate;

// Verifies a CMS signature file, attached (".p7m") or detached (".p7s" with
// the signed file beside it), against a CA bundle, and lists its signers.
// Needs no device; stays open after each verification.
class CVerifyfileDlg : public wxDialog {
  wxDECLARE_DYNAMIC_CLASS(CVerifyfileDlg);
  wxDECLARE_EVENT_TABLE();

 public:
  CVerifyfileDlg();
  CVerifyfileDlg(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos, const wxSize& size,
                 long style);
  bool Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos, const wxSize& size,
              long style);
  ~CVerifyfileDlg() override;

  void Init();
  void CreateControls();

  // Matches the dialog to the signature file in m_signaturePicker: enables
  // "Verify"; a ".p7s" ticks the detached box and proposes the signed file.
  void DoUpdateGUIOnSourceFileChanged();

  void OnCustomCaCbClick(wxCommandEvent& event);
  void OnSourceFilepickerctrlFilePickerChanged(wxFileDirPickerEvent& event);
  void OnDetachedCbClick(wxCommandEvent& event);
  void OnDataFilectrlFilePickerChanged(wxFileDirPickerEvent& event);
  void OnCloseClick(wxCommandEvent& event);
  void OnVerifyFileButtonClick(wxCommandEvent& event);

  wxBitmap GetBitmapResource(const wxString& name);
  wxIcon GetIconResource(const wxString& name);
  static bool ShowToolTips();

  wxCheckBox* m_customCaCheckBox;
  wxFilePickerCtrl* m_caPicker;
  wxCheckBox* m_selfSignedCheckBox;
  wxFilePickerCtrl* m_signaturePicker;
  wxCheckBox* m_detachedCheckBox;
  wxFilePickerCtrl* m_signedFilePicker;
  wxButton* m_verifyButton;
};

// The text of the "Signature Verified" box: a header, then one block per signer.
wxString SignersText(const std::vector<CCertificate>& signers);

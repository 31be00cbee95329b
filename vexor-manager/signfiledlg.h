#pragma once

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/filepicker.h>

#include <vector>

// Signs files as CMS SignedData (DER) with a certificate and its private key
// on the device selected in the main window, through OpenSSL's pkcs11 engine:
// attached (".p7m") or detached (".p7s"). The opener lists the certificates
// (m_certChoice and m_certIds, appended together) and must be the main
// window, which gives the user password and the slot. The dialog stays open
// after each signing and reports its own results.
class CSignfileDlg : public wxDialog {
  wxDECLARE_DYNAMIC_CLASS(CSignfileDlg);
  wxDECLARE_EVENT_TABLE();

 public:
  CSignfileDlg();
  CSignfileDlg(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos, const wxSize& size,
               long style);
  bool Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos, const wxSize& size,
              long style);
  ~CSignfileDlg() override;

  void Init();
  void CreateControls();

  // Enables the file pickers; the opener calls it once directly.
  void OnCertChoiceSelected(wxCommandEvent& event);
  // Enables "Sign" and proposes the destination.
  void OnSourceFilepickerctrlFilePickerChanged(wxFileDirPickerEvent& event);
  // Proposes the destination again for an existing source.
  void OnDetachedCbClick(wxCommandEvent& event);
  void OnDestinationFilectrlFilePickerChanged(wxFileDirPickerEvent& event);
  void OnCloseClick(wxCommandEvent& event);
  void OnSignFileButtonClick(wxCommandEvent& event);

  wxBitmap GetBitmapResource(const wxString& name);
  wxIcon GetIconResource(const wxString& name);
  static bool ShowToolTips();

  wxChoice* m_certChoice;
  wxFilePickerCtrl* m_sourcePicker;
  wxCheckBox* m_detachedCheckBox;
  wxFilePickerCtrl* m_destinationPicker;
  wxButton* m_signButton;
  std::vector<std::vector<unsigned char>> m_certIds;  // CKA_ID of choice entry i

 private:
  void vProposeDestination();
};

// The signature file's extension: ".p7s" detached, ".p7m" attached.
wxString getExtension(bool detached);

// In the App Sandbox the picker opens its own file dialog once the event
// loop runs again, as if its browse button had been pressed; elsewhere
// nothing happens.
void popFileDialog(wxFilePickerCtrl* picker);

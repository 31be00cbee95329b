#pragma once

#include <wx/checkbox.h>
#include <wx/stattext.h>
#include <wx/string.h>
#include <wx/textctrl.h>

class CCaptionedRows;

// The rows the RSA and AES key dialogs share: label (at most 32 characters)
// and ID, both required letters and digits and bound to `label` and `id`,
// then the Private (ticked) and Extractable boxes. Control ids 10001 and
// 10003-10005, as both dialogs number them.
struct TKeyIdentityRows {
  wxStaticText* labelCaption;
  wxTextCtrl* labelCtrl;
  wxTextCtrl* idCtrl;
  wxCheckBox* privateBox;
  wxCheckBox* extractableBox;
};

TKeyIdentityRows tAddKeyIdentityRows(wxWindow* dialog, CCaptionedRows& rows, wxString* label, wxString* id);

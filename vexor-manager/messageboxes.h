#pragma once

#include <wx/string.h>

class wxWindow;

// The manager's message boxes, modal and centred on their parent.

// "Error" caption and the exclamation icon.
void vShowError(wxWindow* parent, const wxString& text);
// The information icon; results have an empty caption.
void vShowInfo(wxWindow* parent, const wxString& text, const wxString& caption = wxEmptyString);
// Yes and No buttons; true only for Yes.
bool bAskYesNo(wxWindow* parent, const wxString& text, const wxString& caption);

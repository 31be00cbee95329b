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

// A sentence put into a message that ends it with a full stop of its own
// ("Failed to ...: %s."): the sentence without its final full stop, so that
// the message does not end in two.
wxString WithoutFullStop(const wxString& sentence);

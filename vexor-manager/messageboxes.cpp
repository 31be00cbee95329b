/*
 * Wraps wxMessageBox with fixed buttons and icons, and trims sentences for messages that add their
 * own full stop.
 */
#include "messageboxes.h"

#include <wx/intl.h>
#include <wx/msgdlg.h>

void vShowError(wxWindow* parent, const wxString& text) {
  wxMessageBox(text, _("Error"), wxOK | wxCENTRE | wxICON_EXCLAMATION, parent);
}

void vShowInfo(wxWindow* parent, const wxString& text, const wxString& caption) {
  wxMessageBox(text, caption, wxOK | wxCENTRE | wxICON_INFORMATION, parent);
}

bool bAskYesNo(wxWindow* parent, const wxString& text, const wxString& caption) {
  return wxMessageBox(text, caption, wxYES_NO | wxCENTRE, parent) == wxYES;
}

wxString WithoutFullStop(const wxString& sentence) {
  wxString text = sentence;
  // An ellipsis is kept whole: "Failed." becomes "Failed", while "Wait..." stays as it is.
  if (text.EndsWith(".") && !text.EndsWith("..")) text.RemoveLast();
  return text;
}

/*
 * Moves a typed secret out as UTF-8 and clears what it passed through; the prompt and field
 * overloads empty their widget, then go through the wxString one.
 */
#include "secretwipe.h"

#include <wx/textctrl.h>
#include <wx/textdlg.h>

void vWipeSecret(wxString& secret) {
  // The wide characters the string keeps, over its whole capacity.
  secret.resize(secret.capacity());
  calder::vWipeBytes(const_cast<wxStringCharType*>(secret.wx_str()), secret.length() * sizeof(wxStringCharType));
  secret.clear();
}

std::string TakeSecretUtf8(wxString& secret) {
  wxScopedCharBuffer converted = secret.utf8_str();
  // Copied out before both wipes, and by length, so a zero byte inside does not cut it.
  std::string text(converted.data(), converted.length());
  calder::vWipeBytes(converted.data(), converted.length());
  vWipeSecret(secret);
  return text;
}

std::string TakeSecretUtf8(wxPasswordEntryDialog& prompt) {
  wxString value = prompt.GetValue();
  prompt.SetValue(wxEmptyString);
  return TakeSecretUtf8(value);
}

std::string TakeSecretUtf8(wxTextCtrl* field) {
  wxString value = field->GetValue();
  field->SetValue(wxEmptyString);
  return TakeSecretUtf8(value);
}

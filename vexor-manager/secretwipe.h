#pragma once

// The manager's side of the one wipe helper (secret_wipe.h): the texts that
// password prompts and fields hand over.
#include <wx/string.h>

#include <string>

#include "secret_wipe.h"

class wxPasswordEntryDialog;
class wxTextCtrl;

using calder::vReplaceSecret;
using calder::vWipeSecret;

// Overwrites the text's own buffer with zeros, then empties it.
void vWipeSecret(wxString& secret);

// The text in UTF-8; the text itself and the conversion's buffer are wiped.
std::string TakeSecretUtf8(wxString& secret);
// What was typed into a password prompt or field, in UTF-8; the prompt or
// field is emptied and every copy on the way wiped.
std::string TakeSecretUtf8(wxPasswordEntryDialog& prompt);
std::string TakeSecretUtf8(wxTextCtrl* field);

#pragma once

// Files the user chose in a file dialog or picker, made ready for a command
// that reads them. Whatever keeps a file from being read (a name the locale
// cannot spell, a file that is missing, unreadable, a directory or named
// pipe, or too large for its kind) ends in an error box that names the file
// and the problem.
#include <wx/string.h>

#include <cstdint>
#include <string>

#include "regular_file.h"

class wxWindow;

// What a chosen file is meant to be; each kind has its size limit.
enum class EChosenFile { Certificate, PrivateKey, DeviceBackup, CaBundle, Signature, SignedData, Module };

uint64_t u64SizeLimit(EChosenFile kind);

// `text` converted to the process's multibyte encoding (the locale's:
// wxConvLibc), in which paths reach the toolbox and the C library. When it
// has characters that encoding cannot represent, an error box shows
// `refusal` (a format naming the text with "%s") and the result is false.
bool bLocalTextOrTell(wxWindow* parent, const wxString& text, std::string& local, const wxString& refusal);
// The same for the path of a file.
bool bLocalPathOrTell(wxWindow* parent, const wxString& path, std::string& local);

// The file `bytes` names (the path as it will be opened; `path` names it
// for the user) opens without blocking as a regular file within the kind's
// limit.
bool bReadableOrTell(wxWindow* parent, const wxString& path, const std::string& bytes, EChosenFile kind);

// Both: the path converted, then its file checked.
bool bChosenFileOrTell(wxWindow* parent, const wxString& path, EChosenFile kind, std::string& local);

// The text of the error box for a file that could not be read.
wxString FileProblemMessage(const wxString& path, const calder::TFileProblem& problem, EChosenFile kind);

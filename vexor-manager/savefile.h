#pragma once

#include <sys/types.h>
#include <wx/string.h>

#include <cstddef>
#include <string>

class wxWindow;

// Writes a file whole or not at all: the data goes to a temporary file beside
// the target (every write and the close checked), which is then renamed over
// it. On any failure the temporary file is removed and an existing target is
// left as it was. `mode` is the new file's permissions before the umask;
// 0600 keeps a secret private from its creation on.
bool bSaveFileWhole(const wxString& path, const void* data, size_t size, mode_t mode = 0666);

// The same for a file the user chose: on failure `logFormat` is logged as an
// error with the path in place of its %s, and "Unable to save to file." is
// shown over `parent` with the error icon.
bool bSaveFileOrTell(wxWindow* parent, const wxString& path, const std::string& data, const wxString& logFormat,
                     mode_t mode = 0666);

#pragma once

#include <wx/stream.h>
#include <wx/string.h>

// Creates this run's log file in `directory`: "vexor-manager-<date>.log", or
// the first "vexor-manager-<date>-<n>.log" (n = 1, 2, ...) that does not
// exist. Each name is created exclusively, so a file (or a link) that appears
// meanwhile is never written through or overwritten: the next n is taken.
// The date is YYYY-MM-DD. When no file can be created the stream discards
// what is written. `path` receives the file's path (empty then).
wxOutputStream* OpenNewLogFile(const wxString& directory, const wxString& date, wxString& path);

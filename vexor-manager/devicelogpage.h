#pragma once

#include <wx/string.h>

#include <string>

// The device page for a device log: the log's text (UTF-8 lines, each
// "YYYYMMDDhhmmss" and, after the first ':', the entry) as lines
// "YYYY-MM-DDThh:mm:ss entry<br>". An entry is shown as written, "<" and "&"
// included. A line whose beginning is no valid date and time shows the one
// before it (nothing before the first valid one); empty lines add nothing.
wxString DeviceLogPage(const std::string& text);

#pragma once

#include <wx/string.h>

// Text for the device page: "<", ">", "&" and quotes shown as written, since
// labels, serial numbers and error texts come from devices and libraries.
wxString EscapeHtml(const wxString& text);

#pragma once

#include <wx/string.h>

#include <string>

namespace zymutil {

// The text as UTF-8 bytes; empty when it cannot be converted.
std::string utf8(const wxString& text);

}  // namespace zymutil

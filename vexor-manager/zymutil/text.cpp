/*
 * Copies wxString's converted UTF-8 buffer by its length, so embedded zero bytes survive.
 */
#include "zymutil/text.h"

namespace zymutil {

std::string utf8(const wxString& text) {
  const wxScopedCharBuffer converted = text.utf8_str();
  return converted.data() == nullptr ? std::string() : std::string(converted.data(), converted.length());
}

}  // namespace zymutil

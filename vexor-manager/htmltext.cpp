/*
 * Escapes text for HTML in one pass over the source, so an ampersand the function has just written
 * is never escaped a second time.
 */
#include "htmltext.h"

wxString EscapeHtml(const wxString& text) {
  wxString escaped;
  escaped.reserve(text.length());
  for (wxUniChar c : text) {
    switch (c.GetValue()) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&#39;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

// The system's HTTP proxy, as the update client uses it. On Linux that is the
// proxy of the environment: the first non-empty of https_proxy, HTTPS_PROXY,
// http_proxy and HTTP_PROXY, read as [scheme://]host:port[/].
#include <wx/url.h>

#include <cstdlib>

#include "zymutil/util.h"

namespace zymutil {

namespace {

wxString proxySetting() {
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return wxString::FromUTF8(value);
  }
  return wxString();
}

}  // namespace

void Util::getSystemProxy(const wxString&, bool& enabled, wxString& host, int& port) {
  enabled = false;
  wxString setting = proxySetting();
  const int scheme = setting.Find("://");
  if (scheme != wxNOT_FOUND) setting = setting.Mid(scheme + 3);
  if (setting.EndsWith("/")) setting.RemoveLast();
  const int colon = setting.Find(':', true);
  if (colon == wxNOT_FOUND || colon == 0) return;
  const wxString portText = setting.Mid(colon + 1);
  if (portText.empty() || portText.length() > 5) return;
  for (wxUniChar c : portText)
    if (c < '0' || c > '9') return;
  unsigned long number = 0;
  if (!portText.ToULong(&number) || number == 0 || number > 65535) return;
  host = setting.Left(colon);
  port = static_cast<int>(number);
  enabled = true;
}

void Util::setDefaultProxy(const wxString& url) {
  bool enabled = false;
  wxString host;
  int port = 0;
  getSystemProxy(url, enabled, host, port);
  if (enabled && !url.Contains("localhost") && !url.Contains("192.168."))
    wxURL::SetDefaultProxy(wxString::Format("%s:%d", host, port));
}

}  // namespace zymutil

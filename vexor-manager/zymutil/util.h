#pragma once

#include <wx/string.h>

#include <string>

#include "zymutil/buffer.h"

namespace zymutil {

// General helpers of the utility library. The HTTP proxy functions join
// these with the HTTP transfers.
class Util {
 public:
  static void sleep(unsigned int microseconds);
  // The local time in milliseconds.
  static long long getMillies();
  // The local time's offset from UTC in seconds, positive east of Greenwich,
  // daylight saving included.
  static int getUTCOffset();
  // A copy of the text's bytes, without a terminating zero.
  static CBuffer stringToBuf(const std::string& text);
  // printf-style formatting into a string of any length. Throws
  // zymutil::Exception when the C library cannot format the arguments.
  static std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
  // Copies source over target when target is missing or older; a null path
  // counts as the empty path. Failures are logged, not thrown.
  static void replaceFileIfNewer(const wchar_t* source, const wchar_t* target);

  // The system's HTTP proxy: on Linux the first non-empty of https_proxy,
  // HTTPS_PROXY, http_proxy and HTTP_PROXY, read as [scheme://]host:port[/].
  // enabled is false without one or without a port; url is not consulted.
  static void getSystemProxy(const wxString& url, bool& enabled, wxString& host, int& port);
  // Makes that proxy wxURL's default unless the URL names "localhost" or "192.168.".
  static void setDefaultProxy(const wxString& url);
};

}  // namespace zymutil

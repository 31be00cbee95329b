#include "zymutil/curl_helper.h"

#include <wx/intl.h>

#include <memory>

#include "zymutil/exceptions.h"
#include "zymutil/transfer_cancel.h"
#include "zymutil/util.h"

namespace zymutil {

CCURLHelper::CCURLHelper() = default;

CCURLHelper::~CCURLHelper() {
  if (m_handle) curl_easy_cleanup(m_handle);
}

void CCURLHelper::Init() {
  if (m_handle) return;
  m_handle = curl_easy_init();
  if (!m_handle) throw Exception(wxString("failed to init curl"), -1);
  curl_easy_setopt(m_handle, CURLOPT_CONNECTTIMEOUT, static_cast<long>(m_timeout));
  curl_easy_setopt(m_handle, CURLOPT_SSL_VERIFYHOST, 1L);
  curl_easy_setopt(m_handle, CURLOPT_WRITEFUNCTION, &CCURLHelper::write_data);
  curl_easy_setopt(m_handle, CURLOPT_HEADERFUNCTION, &CCURLHelper::header_data);
  curl_easy_setopt(m_handle, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(m_handle, CURLOPT_HEADERDATA, this);
  // The progress callback is the stall watch (see Stalled).
  curl_easy_setopt(m_handle, CURLOPT_XFERINFOFUNCTION, &CCURLHelper::progress_data);
  curl_easy_setopt(m_handle, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(m_handle, CURLOPT_NOPROGRESS, 0L);
  // HTTP/2 would deliver header names in lower case, which the exact
  // "Content-Type" look-up of the update client would miss.
  curl_easy_setopt(m_handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // Worker threads use handles too: no signals for name-resolution time-outs.
  curl_easy_setopt(m_handle, CURLOPT_NOSIGNAL, 1L);
  // Known sockets, so that closing the application ends a waiting transfer.
  curl_easy_setopt(m_handle, CURLOPT_OPENSOCKETFUNCTION, &CTransferCancel::open_socket);
  curl_easy_setopt(m_handle, CURLOPT_CLOSESOCKETFUNCTION, &CTransferCancel::close_socket);
}

CURL* CCURLHelper::GetCURL() {
  Init();
  return m_handle;
}

void CCURLHelper::SetURL(const wxString& url) {
  Init();
  curl_easy_setopt(m_handle, CURLOPT_URL, static_cast<const char*>(url.utf8_str()));
  bool enabled = false;
  wxString host;
  int port = 0;
  Util::getSystemProxy(url, enabled, host, port);
  if (enabled && !url.Contains("localhost") && !url.Contains("192.168.")) {
    curl_easy_setopt(m_handle, CURLOPT_PROXY,
                     static_cast<const char*>(wxString::Format("%s:%d", host, port).utf8_str()));
    m_proxyUsed = true;
  } else {
    // The empty text switches every proxy off, those of the environment too.
    curl_easy_setopt(m_handle, CURLOPT_PROXY, "");
    m_proxyUsed = false;
  }
}

void CCURLHelper::SetTimeOut(unsigned long seconds) { m_timeout = seconds; }

void CCURLHelper::SetStallTimeOut(unsigned long seconds) { m_stallTimeout = seconds; }

void CCURLHelper::SetMaxBodySize(curl_off_t bytes) { m_maxBodySize = bytes; }

void CCURLHelper::SetUserAgent(const char* text) {
  Init();
  curl_easy_setopt(m_handle, CURLOPT_USERAGENT, text);
}

void CCURLHelper::SetRequestHeader(const wxString& name, const wxString& value) { m_requestHeaders[name] = value; }

wxString CCURLHelper::GetHeader(const wxString& name) const {
  TProperties::const_iterator found = m_responseHeaders.find(name);
  return found == m_responseHeaders.end() ? wxString() : found->second;
}

CURLcode CCURLHelper::Perform() {
  Init();
  m_responseHeaders.clear();
  curl_slist* lines = nullptr;
  for (const auto& entry : m_requestHeaders) {
    // "Name: " with nothing after the blank makes libcurl leave the header
    // out, its own default for it included.
    const wxString line = entry.first + ": " + entry.second;
    lines = curl_slist_append(lines, line.utf8_str());
  }
  if (lines) curl_easy_setopt(m_handle, CURLOPT_HTTPHEADER, lines);
  // A body announced longer is refused before it comes; one that is not
  // announced is counted as it comes (WriteData).
  curl_easy_setopt(m_handle, CURLOPT_MAXFILESIZE_LARGE, m_maxBodySize);
  m_uploaded = 0;
  m_stalled = false;
  m_received = 0;
  m_tooLong = false;
  NoteActivity();
  CURLcode code = CTransferCancel::bCancelled() ? CURLE_ABORTED_BY_CALLBACK : curl_easy_perform(m_handle);
  if (code == CURLE_ABORTED_BY_CALLBACK && m_stalled) code = CURLE_OPERATION_TIMEDOUT;
  if (code == CURLE_WRITE_ERROR && m_tooLong) code = CURLE_FILESIZE_EXCEEDED;
  if (CTransferCancel::bCancelled()) code = CURLE_ABORTED_BY_CALLBACK;
  if (lines) {
    curl_easy_setopt(m_handle, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(lines);
  }
  return code;
}

CURLcode CCURLHelper::Download(wxOutputStream& out) {
  m_target = &out;
  const CURLcode code = Perform();
  m_target = nullptr;
  return code;
}

long CCURLHelper::GetResponseCode() {
  long code = -1;
  if (!m_handle || curl_easy_getinfo(m_handle, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK) return -1;
  return code;
}

wxString CCURLHelper::GetErrorMsg(CURLcode code) const {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
      return _("Could not resolve proxy server");
    case CURLE_COULDNT_RESOLVE_HOST:
      return _("Could not resolve server host name");
    case CURLE_COULDNT_CONNECT:
      return m_proxyUsed ? _("Connection to server or proxy server failed") : _("Connection to server failed");
    case CURLE_OPERATION_TIMEDOUT:
      return _("Connection to server timed out");
    default:
      return wxString::FromUTF8(curl_easy_strerror(code));
  }
}

wxString CCURLHelper::EscapeString(const wxString& text) {
  Init();
  const wxScopedCharBuffer utf8 = text.utf8_str();
  std::unique_ptr<char, decltype(&curl_free)> escaped(
      curl_easy_escape(m_handle, utf8.data(), static_cast<int>(utf8.length())), &curl_free);
  return escaped ? wxString::FromUTF8(escaped.get()) : wxString();
}

size_t CCURLHelper::write_data(char* data, size_t size, size_t count, void* helper) {
  return static_cast<CCURLHelper*>(helper)->WriteData(data, size, count);
}

size_t CCURLHelper::header_data(char* data, size_t size, size_t count, void* helper) {
  return static_cast<CCURLHelper*>(helper)->HeaderData(data, size, count);
}

int CCURLHelper::progress_data(void* helper, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploadNow) {
  return CTransferCancel::bCancelled() || static_cast<CCURLHelper*>(helper)->Stalled(uploadNow) ? 1 : 0;
}

// Only the connect phase has a time-out of libcurl's; a server that goes
// quiet later (in the handshake, before or in its answer) must not hold the
// caller for ever.
bool CCURLHelper::Stalled(curl_off_t uploaded) {
  if (uploaded != m_uploaded) {
    m_uploaded = uploaded;
    NoteActivity();
  }
  m_stalled = std::chrono::steady_clock::now() - m_lastActivity >= std::chrono::seconds(m_stallTimeout);
  return m_stalled;
}

size_t CCURLHelper::WriteData(void* data, size_t size, size_t count) {
  NoteActivity();
  m_received += static_cast<curl_off_t>(size * count);
  if (m_received > m_maxBodySize) {
    m_tooLong = true;
    return 0;
  }
  if (!m_target) return count;
  m_target->Write(data, size * count);
  return m_target->GetLastError() == wxSTREAM_NO_ERROR ? count : 0;
}

size_t CCURLHelper::HeaderData(void* data, size_t size, size_t count) {
  NoteActivity();
  wxString line = wxString::FromUTF8(static_cast<const char*>(data), size * count);
  line.Trim(true);
  const int colon = line.Find(':');
  if (line.empty() || colon == wxNOT_FOUND) return count;  // blank line or status line
  wxString name = line.Left(colon);
  name.Trim(true);
  wxString value = line.Mid(colon + 1);
  size_t start = 0;
  while (start < value.length() && (value[start] == ' ' || value[start] == '\t')) ++start;
  value = value.Mid(start);
  TProperties::iterator known = m_responseHeaders.find(name);
  if (known != m_responseHeaders.end())
    known->second += "," + value;
  else
    m_responseHeaders[name] = value;
  return count;
}

}  // namespace zymutil

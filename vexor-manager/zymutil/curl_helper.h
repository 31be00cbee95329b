// One libcurl easy handle with its request and response header tables: the
// manager's HTTP transfers to the update server.
#pragma once

#include <curl/curl.h>
#include <wx/hashmap.h>
#include <wx/stream.h>
#include <wx/string.h>

#include <chrono>

#include "zymutil/zymobject.h"

namespace zymutil {

// Header name to value; names compared exactly, case included.
WX_DECLARE_STRING_HASH_MAP(wxString, TProperties);

class CCURLHelper : public CZYMObject {
 public:
  // Far above the longest answer of the update server: a batch of device
  // frames that carries a whole firmware image (a device's flash holds a few
  // MiB) in base64 inside JSON, or a single frame as long as a device message
  // may be (16 MiB, 22 MiB in base64).
  static constexpr curl_off_t kMaxBodySize = 64 * 1024 * 1024;

  CCURLHelper();
  ~CCURLHelper() override;
  CCURLHelper(const CCURLHelper&) = delete;
  CCURLHelper& operator=(const CCURLHelper&) = delete;

  // Body bytes of the running transfer into the target stream; 0 (ends the
  // transfer) when the stream fails.
  virtual size_t WriteData(void* data, size_t size, size_t count);
  // One response header line into m_responseHeaders.
  virtual size_t HeaderData(void* data, size_t size, size_t count);
  // Creates the handle on first use; throws Exception "failed to init curl".
  virtual void Init();

  CURL* GetCURL();
  void SetURL(const wxString& url);
  // Connect time-out in seconds; applied when the handle is created.
  void SetTimeOut(unsigned long seconds);
  // A transfer that receives and sends nothing for this many seconds ends
  // with CURLE_OPERATION_TIMEDOUT (60 unless set).
  void SetStallTimeOut(unsigned long seconds);
  // A response body longer than this many bytes ends its transfer with
  // CURLE_FILESIZE_EXCEEDED (kMaxBodySize unless set).
  void SetMaxBodySize(curl_off_t bytes);
  void SetUserAgent(const char* text);
  void SetRequestHeader(const wxString& name, const wxString& value);
  wxString GetHeader(const wxString& name) const;

  CURLcode Perform();
  CURLcode Download(wxOutputStream& out);
  long GetResponseCode();
  wxString GetErrorMsg(CURLcode code) const;
  // The text's UTF-8 bytes URL-escaped.
  wxString EscapeString(const wxString& text);

  static size_t write_data(char* data, size_t size, size_t count, void* helper);
  static size_t header_data(char* data, size_t size, size_t count, void* helper);
  static int progress_data(void* helper, curl_off_t downloadTotal, curl_off_t downloadNow, curl_off_t uploadTotal,
                           curl_off_t uploadNow);

 protected:
  TProperties m_responseHeaders;
  TProperties m_requestHeaders;
  CURL* m_handle = nullptr;
  wxOutputStream* m_target = nullptr;
  bool m_proxyUsed = false;
  unsigned long m_timeout = 15;
  unsigned long m_stallTimeout = 60;
  curl_off_t m_maxBodySize = kMaxBodySize;

 private:
  // Bytes moving either way keep a transfer alive; a stall ends it.
  void NoteActivity() { m_lastActivity = std::chrono::steady_clock::now(); }
  bool Stalled(curl_off_t uploaded);

  std::chrono::steady_clock::time_point m_lastActivity;
  curl_off_t m_uploaded = 0;
  bool m_stalled = false;
  curl_off_t m_received = 0;  // body bytes of the running transfer
  bool m_tooLong = false;
};

}  // namespace zymutil

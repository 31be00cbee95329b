/*
 * Runs the HTTP exchanges with the update server on one curl handle and reports failures as
 * zymutil::Exception. Exec chooses the method, transfers the reply into memory, checks status and
 * content type and parses the body; a failure on the way leaves the caller's reply unchanged.
 * PostResults uses it to trade one batch's results for the next commands. The handle keeps its URL
 * and method between exchanges, so each exchange has to set its own.
 */
#include "vexor_rpc/vexor_rpc.h"

#include <wx/event.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/mstream.h>

#include "vexor_rpc/server_address.h"
#include "vexor_rpc/server_replies.h"
#include "zymutil/exceptions.h"

namespace {

// Sent with a post and also compared whole with the reply's header in Exec.
const char* const kJsonContentType = "application/json;charset=UTF-8";

}  // namespace

// m_serverUrl is declared before m_baseUrl and so is set by the time m_baseUrl copies it; the
// members must keep that order.
VexorRPC::VexorRPC(int eventId)
    : m_serverUrl(updateServerAddress()), m_baseUrl(m_serverUrl), m_version("3.2"), m_eventId(eventId) {
  m_curl.SetTimeOut(15);
  m_curl.SetUserAgent("Vexor Tool");
  const std::string caFile = updateServerCaFile();
  if (!caFile.empty()) {
    // Trust this bundle alone, not the system's as well.
    curl_easy_setopt(m_curl.GetCURL(), CURLOPT_CAINFO, caFile.c_str());
    curl_easy_setopt(m_curl.GetCURL(), CURLOPT_CAPATH, nullptr);
  }
}

std::string VexorRPC::Transfer(const wxString& failureFormat) {
  wxMemoryOutputStream out;
  const CURLcode code = m_curl.Download(out);
  if (code != CURLE_OK) throw zymutil::Exception(wxString::Format(failureFormat, m_curl.GetErrorMsg(code)), -1);
  std::string body(out.GetSize(), '\0');
  if (!body.empty()) out.CopyTo(&body[0], body.size());
  return body;
}

void VexorRPC::UseGet() { curl_easy_setopt(m_curl.GetCURL(), CURLOPT_HTTPGET, 1L); }

json VexorRPC::ParseReply(const std::string& body, const wxString& failureFormat) {
  try {
    return json::parse(body);
  } catch (const json::parse_error& e) {
    // The parser quotes the bytes it stopped at, which need not be UTF-8:
    // those are shown as octal escapes rather than losing the whole text.
    const wxString account(e.what(), wxMBConvUTF8(wxMBConvUTF8::MAP_INVALID_UTF8_TO_OCTAL));
    throw zymutil::Exception(wxString::Format(failureFormat, account), -1);
  }
}

void VexorRPC::Exec(const std::string& session, const std::string& body, json& reply) {
  if (!body.empty()) {
    CURL* handle = m_curl.GetCURL();
    // The size has to be set before COPYPOSTFIELDS, because libcurl copies that many bytes at
    // once.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(handle, CURLOPT_COPYPOSTFIELDS, body.data());
    m_curl.SetRequestHeader("Content-Type", kJsonContentType);
  } else {
    UseGet();
  }
  if (!session.empty()) m_curl.SetRequestHeader("session", wxString::FromUTF8(session));
  m_curl.SetRequestHeader("Expect", "");
  const std::string text = Transfer(_("Server connection failed: %s"));
  const long code = m_curl.GetResponseCode();
  // Checked before the content type, so that an error page in another format is reported by its
  // status.
  if (code != 200) throw zymutil::Exception(wxString::Format(_("Server error: %ld"), code), -1);
  if (m_curl.GetHeader("Content-Type") != kJsonContentType)
    throw zymutil::Exception(wxString("Cannot parse server response: content type not supported"), -1);
  reply = ParseReply(text, "Cannot parse server response: %s");
}

void VexorRPC::PostResults(const std::string& session, json& commands, json& results) {
  m_curl.SetURL(wxString::FromUTF8(m_baseUrl + "/results"));
  Exec(session, results.dump(), commands);
}

void VexorRPC::SendUpdateEvent(const std::string& message) {
  if (!m_notifyHandler) return;
  wxThreadEvent* event = new wxThreadEvent(wxEVT_THREAD, m_eventId);
  event->SetString(wxString::FromUTF8(message));
  // QueueEvent takes ownership of the event, so it is not deleted here.
  m_notifyHandler->QueueEvent(event);
}

void VexorRPC::JsonCommandsToC(json& commands, std::string& message, bool& updateAvailable, bool& error, bool& prompt) {
  if (server_replies::readFinalCommands(commands, message, updateAvailable, error, prompt))
    wxLogWarning("%s", wxString::FromUTF8(message));
}

/*
 * Turns each update operation into a URL on the shared curl handle and the server's reply into a
 * result or an exception. The device operations set the URL first and then call PerformUpdateRPC,
 * which uses the URL the handle holds. JoinDomain hands out the session id that JoinDomainNext
 * needs to post the prompt's answer and carry the command loop on.
 */
#include "vexor_rpc/update_rpc.h"

#include <wx/intl.h>

#include "vexor_rpc/server_replies.h"
#include "zymutil/exceptions.h"

UpdateRPC::UpdateRPC(int eventId) : VexorRPC(eventId) {
  // SetURL replaces this base alone; GetCert builds on m_serverUrl and is not affected by it.
  m_baseUrl = m_serverUrl + "/updates";
  m_curl.SetUserAgent("Vexor Tool");
}

wxString UpdateRPC::DeviceUrl(const char* path, const std::string& serial) {
  // Escaped, so that "&", "#", "=" or a blank in a serial cannot rewrite the query.
  return wxString::FromUTF8(m_baseUrl + path + "?version=" + m_version + "&sn=") +
         m_curl.EscapeString(wxString::FromUTF8(serial));
}

bool UpdateRPC::CheckForToolUpdate(std::string& updateUrl) {
  m_curl.SetURL(wxString::FromUTF8(m_baseUrl + "/version?version=" + m_version));
  m_curl.SetRequestHeader("Expect", "");
  UseGet();
  const std::string body = Transfer(_("Update check failed: %s"));
  const long code = m_curl.GetResponseCode();
  // Another status, an empty body, or a refused version without a URL falls through to the throw
  // below, so its message can also carry code 200.
  if (code == 200 && !body.empty()) {
    json reply = ParseReply(body, _("Update check failed: %s"));
    if (std::optional<bool> newer = server_replies::newerManager(reply, updateUrl)) return *newer;
  }
  throw zymutil::Exception(
      wxString::Format(_("Update check failed - error %ld encountered while communicating with the server."), code),
      -1);
}

bool UpdateRPC::CheckForDeviceUpdate(const std::string& serial, std::string& message) {
  m_curl.SetURL(DeviceUrl("/update", serial) + "&checkOnly=true");
  // Not initialised here: PerformUpdateRPC either fills all three or throws.
  bool updateAvailable, error, prompt;
  PerformUpdateRPC(message, updateAvailable, error, prompt);
  return updateAvailable;
}

bool UpdateRPC::PerformDeviceUpdate(const std::string& serial, std::string& message) {
  m_curl.SetURL(DeviceUrl("/update", serial) + "&checkOnly=false");
  bool updateAvailable, error, prompt;
  PerformUpdateRPC(message, updateAvailable, error, prompt);
  return !error;
}

bool UpdateRPC::JoinDomain(const std::string& serial, std::string& message, std::string& session, bool& prompt) {
  m_curl.SetURL(DeviceUrl("/joindomain", serial));
  bool updateAvailable, error;
  session = PerformUpdateRPC(message, updateAvailable, error, prompt);
  return !error;
}

bool UpdateRPC::JoinDomainNext(const std::string& session, std::string& message, bool answer) {
  json results = {{"promptResponse", answer ? 1 : 0}};
  // Starts as null and is filled by the post. The session is already open, so there is no first
  // GET.
  json commands;
  PostResults(session, commands, results);
  RunCommandLoop(session, commands);
  bool updateAvailable, error, prompt;
  JsonCommandsToC(commands, message, updateAvailable, error, prompt);
  return !error;
}

bool UpdateRPC::CreateDomain(const std::string& serial, std::string& message) {
  m_curl.SetURL(DeviceUrl("/createdomain", serial));
  bool updateAvailable, error, prompt;
  PerformUpdateRPC(message, updateAvailable, error, prompt);
  return !error;
}

bool UpdateRPC::GetCert(const std::string& deviceSN, const std::string& email, const std::string& csr,
                        std::string& message) {
  m_curl.SetURL(wxString::FromUTF8(m_serverUrl + "/certs/request?version=" + m_version));
  // Cuts trailing blanks: for "AB12  " the last other character is at 3, so 4 characters stay. A
  // text of blanks alone gives npos, and npos + 1 wraps to 0, which leaves the empty text.
  const std::string serial = deviceSN.substr(0, deviceSN.find_last_not_of(" \t\r\n") + 1);
  const std::string body = json{{"csr", csr}, {"deviceSN", serial}, {"email", email}}.dump();
  try {
    json reply;
    Exec("", body, reply);
    return server_replies::certificateRequested(reply, message);
  } catch (const std::exception& e) {
    throw zymutil::Exception(wxString::Format(_("Certificate request failed: %s"), wxString::FromUTF8(e.what())), -1);
  }
}

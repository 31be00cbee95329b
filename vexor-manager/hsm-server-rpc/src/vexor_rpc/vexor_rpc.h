// The update-server client: one HTTP handle per object, JSON bodies, and the
// server-driven device exchanges relayed through the module's raw port.
// An object belongs to the thread that made it.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "zymutil/curl_helper.h"

class wxEvtHandler;

using json = nlohmann::json;

class VexorRPC {
 public:
  // eventId: the id of the progress events (ID_RPC_WORKER_EVENT or ID_WORKER_EVENT).
  explicit VexorRPC(int eventId);
  VexorRPC(const VexorRPC&) = delete;
  VexorRPC& operator=(const VexorRPC&) = delete;

  // One exchange with the URL set on m_curl: a POST of body (a GET when it is
  // empty), with the "session" header when session is not empty; the JSON
  // reply into reply.
  virtual void Exec(const std::string& session, const std::string& body, json& reply);
  // Carries out one ServerCommands batch on the device; false ends the command loop.
  virtual bool PerformCommands(json& commands, json& results);
  // Posts results to base + "/results"; the server's next commands replace commands.
  virtual void PostResults(const std::string& session, json& commands, json& results);
  // Queues a progress event with the message on m_notifyHandler, if set.
  virtual void SendUpdateEvent(const std::string& message);
  // The final commands into the caller's values.
  virtual void JsonCommandsToC(json& commands, std::string& message, bool& updateAvailable, bool& error, bool& prompt);

  // Receiver of the progress events; the owner sets it after construction.
  wxEvtHandler* m_notifyHandler = nullptr;

 protected:
  // The transfer into memory; a failure throws failureFormat with the error text.
  std::string Transfer(const wxString& failureFormat);
  // Sets the handle back to GET after a post.
  void UseGet();
  // The reply body as JSON; a body that is not JSON throws failureFormat
  // with the parser's account of it.
  static json ParseReply(const std::string& body, const wxString& failureFormat);

  zymutil::CCURLHelper m_curl;
  std::string m_serverUrl;  // the server's base address
  std::string m_baseUrl;    // base of the endpoints
  std::string m_version;
  int m_eventId;
};

// The test side of the update-server simulator (updsim.py): one HTTPS server
// on loopback per object, playing a script of replies in order and logging
// every request it receives.
//
// Any test program can use it (CMake target `updsim_support`). A test that
// runs the manager against it calls exportEnvironment(), so that update
// clients made afterwards reach this server and trust its CA:
//
//   testing_support::UpdateServer server({testing_support::jsonReply({{"versionOk", true}})});
//   server.exportEnvironment();
//   ... run the code under test ...
//   EXPECT_EQ(server.requests().at(0).target, "/updates/version?version=3.2");
#pragma once

#include <sys/types.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "test_certificates.h"

namespace testing_support {

// One reply of the script ("updsim.py --help" describes each member).
struct ScriptedReply {
  int status = 200;
  std::vector<std::string> headers;  // sent exactly as written
  std::string body;
  bool contentLength = true;  // add "Content-Length" unless a header line names it
  int delayMs = 0;            // before anything is sent
  int stallMs = 0;            // between the headers and the body
  bool held = false;          // after delayMs, until the test releases it (UpdateServer::releaseHeldReply)
  bool close = false;         // close the connection without an answer

  nlohmann::json toJson() const;
};

// The header line the update server sends with its JSON replies.
extern const char* const kJsonContentTypeLine;  // "Content-Type: application/json;charset=UTF-8"

// A JSON body, compact, with kJsonContentTypeLine.
ScriptedReply jsonReply(const nlohmann::json& body, int status = 200);
// A body with exactly these header lines.
ScriptedReply textReply(int status, const std::string& body, std::vector<std::string> headers = {});
// libcurl sends a request once more when a connection it kept alive closes
// without an answer: give the reply before this one closingConnection(), or
// the request is answered by the next reply of the script.
ScriptedReply closeWithoutAnswer(int delayMs = 0);
// The reply with "Connection: close": the next request opens a new connection.
ScriptedReply closingConnection(ScriptedReply reply);

// One request as the server received it.
struct LoggedRequest {
  std::string method;
  std::string target;                                        // path and query, as sent
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent, in order
  std::string body;

  // Values of the headers with that name, compared without case, in order.
  std::vector<std::string> values(const std::string& name) const;
  // The one value of that header; nullopt when absent (a test failure when repeated).
  std::optional<std::string> header(const std::string& name) const;
  nlohmann::json jsonBody() const;  // throws when the body is not JSON
};

class UpdateServer {
 public:
  // Starts the server with a fresh test CA and a server certificate of that kind.
  explicit UpdateServer(std::vector<ScriptedReply> script, ServerCertificate certificate = ServerCertificate::Good);
  ~UpdateServer();  // stops it and removes its files
  UpdateServer(const UpdateServer&) = delete;
  UpdateServer& operator=(const UpdateServer&) = delete;

  int port() const { return m_port; }
  // "https://localhost:<port>", the base address the manager is given.
  std::string baseUrl() const;
  const std::string& caFile() const;  // the CA that issued every certificate but UntrustedCa's
  const std::string& dir() const { return m_dir; }

  // Sets VEXOR_UPDATE_SERVER to baseUrl() and VEXOR_UPDATE_CA_FILE to caFile()
  // in this process (and in the children it starts afterwards).
  void exportEnvironment() const;

  // Every request received so far, in order. The server logs a request before
  // it replies, so a request whose reply the client has seen is there.
  std::vector<LoggedRequest> requests() const;

  // Lets the longest held reply (ScriptedReply::held) go; one that is not
  // held yet goes at once when its turn comes.
  void releaseHeldReply();

 private:
  void stop();

  std::string m_dir;
  std::unique_ptr<TestCertificates> m_certificates;
  std::string m_logFile;
  int m_port = 0;
  pid_t m_pid = -1;
  int m_lifeline = -1;  // the server's stdin: it ends when this closes
};

// A TCP port on 127.0.0.1 that refuses connections for the life of the
// object: bound, never listening (for proxy and connection-failure tests).
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  int port() const { return m_port; }

 private:
  int m_fd = -1;
  int m_port = 0;
};

// A TCP port on 127.0.0.1 that takes connections into its queue and never
// accepts one, for the life of the object: a client's TLS handshake waits
// for good.
class SilentPort {
 public:
  SilentPort();
  ~SilentPort();
  SilentPort(const SilentPort&) = delete;
  SilentPort& operator=(const SilentPort&) = delete;
  int port() const { return m_port; }
  // True once a connection waits in the queue.
  bool connectionWaiting() const;

 private:
  int m_fd = -1;
  int m_port = 0;
};

}  // namespace testing_support

/*
 * Runs a scripted HTTPS server as a child process and gives tests its address and the requests it
 * got. The constructor writes certificates and the script into a temporary directory, starts the
 * Python simulator and waits for it to print its port. Two pipes join the processes: the child's
 * stdout carries the port line, and its stdin carries release commands and, by closing, the order
 * to end. Requests come back through a log file in the same directory, so they must be read before
 * the object goes. Two small socket classes stand in for servers that refuse or never answer.
 */
#include "update_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "unix_socket.h"  // ipc::readLine, ipc::fromHex

extern char** environ;

namespace testing_support {

using nlohmann::json;

const char* const kJsonContentTypeLine = "Content-Type: application/json;charset=UTF-8";

namespace {

constexpr int kStartTimeoutMs = 30000;
constexpr int kStopTimeoutMs = 5000;

// With WNOHANG, waitpid gives 0 while the child still runs, and any other result ends the loop.
// After 5 seconds the child is killed, and the blocking waitpid then collects it so that no zombie
// stays behind.
void waitOrKill(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopTimeoutMs);
  int status;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

// The body travels as hex because it may hold any bytes, while a JSON string must be valid UTF-8.
json ScriptedReply::toJson() const {
  json reply = {{"status", status},
                {"headers", headers},
                {"bodyHex", devsim::ipc::toHex({body.begin(), body.end()})},
                {"contentLength", contentLength},
                {"delayMs", delayMs},
                {"stallMs", stallMs},
                {"held", held},
                {"close", close}};
  return reply;
}

ScriptedReply jsonReply(const json& body, int status) {
  ScriptedReply reply;
  reply.status = status;
  reply.headers = {kJsonContentTypeLine};
  reply.body = body.dump();
  return reply;
}

ScriptedReply textReply(int status, const std::string& body, std::vector<std::string> headers) {
  ScriptedReply reply;
  reply.status = status;
  reply.headers = std::move(headers);
  reply.body = body;
  return reply;
}

ScriptedReply closeWithoutAnswer(int delayMs) {
  ScriptedReply reply;
  reply.close = true;
  reply.delayMs = delayMs;
  return reply;
}

ScriptedReply closingConnection(ScriptedReply reply) {
  reply.headers.push_back("Connection: close");
  return reply;
}

// HTTP header names ignore case, so "content-type" also finds "Content-Type".
std::vector<std::string> LoggedRequest::values(const std::string& name) const {
  std::vector<std::string> out;
  for (const auto& [key, value] : headers)
    if (strcasecmp(key.c_str(), name.c_str()) == 0) out.push_back(value);
  return out;
}

std::optional<std::string> LoggedRequest::header(const std::string& name) const {
  std::vector<std::string> all = values(name);
  if (all.size() > 1) throw std::runtime_error("header " + name + " sent " + std::to_string(all.size()) + " times");
  if (all.empty()) return std::nullopt;
  return all.front();
}

json LoggedRequest::jsonBody() const { return json::parse(body); }

UpdateServer::UpdateServer(std::vector<ScriptedReply> script, ServerCertificate certificate) {
  std::string pattern = (std::filesystem::temp_directory_path() / "updsim-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so pattern holds the real directory name
  // afterwards.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temp dir");
  m_dir = pattern;
  try {
    m_certificates = std::make_unique<TestCertificates>(m_dir);
    const ServerIdentity identity = m_certificates->server(certificate);
    json replies = json::array();
    for (const ScriptedReply& reply : script) replies.push_back(reply.toJson());
    const std::string scriptFile = m_dir + "/script.json";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // script before the child can open it.
    std::ofstream(scriptFile) << replies.dump(1);
    m_logFile = m_dir + "/requests.jsonl";

    // The server's stdin is a pipe only this process holds: should the test
    // die without stopping it, the server sees the end of its input and ends.
    int out[2], in[2];
    // O_CLOEXEC keeps the original descriptors out of every child. If a child inherited in[1],
    // closing it here would no longer end the server's input. The dup2 copies on stdin and stdout
    // do not carry the flag and stay open in the server.
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (pipe2(in, O_CLOEXEC) != 0) {
      ::close(out[0]);
      ::close(out[1]);
      throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    std::vector<std::string> arguments = {UPDSIM_PYTHON, UPDSIM_SCRIPT,    "--cert",   identity.certificateFile,
                                          "--key",       identity.keyFile, "--script", scriptFile,
                                          "--log",       m_logFile};
    // These pointers lead into the strings of arguments, which must stay alive and unchanged until
    // posix_spawn returns.
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&m_pid, UPDSIM_PYTHON, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(in[0]);
    // From here stop() owns the write end. The child's ends were closed just before: with out[1]
    // still open here, reading out[0] would never meet end of file if the server died early.
    m_lifeline = in[1];
    // posix_spawn returns its error number directly. Setting m_pid back to -1 keeps stop() from
    // waiting for a child that does not exist.
    if (rc != 0) {
      m_pid = -1;
      ::close(out[0]);
      throw std::runtime_error(std::string("cannot start ") + UPDSIM_PYTHON);
    }
    std::string line;
    // The server announces itself with one line, for example "port 40123", from which substr(5)
    // below leaves "40123".
    const bool started = devsim::ipc::readLine(out[0], line, kStartTimeoutMs) && line.rfind("port ", 0) == 0;
    ::close(out[0]);
    if (!started) throw std::runtime_error("the update-server simulator did not start (see its messages above)");
    m_port = std::stoi(line.substr(5));
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the child, the pipe
    // and the directory are released here.
    stop();
    throw;
  }
}

UpdateServer::~UpdateServer() { stop(); }

// The command goes down the same pipe whose closing ends the server. sizeof counts the terminating
// null, so 1 is taken off and 8 bytes are sent.
void UpdateServer::releaseHeldReply() {
  static const char kRelease[] = "release\n";
  if (::write(m_lifeline, kRelease, sizeof kRelease - 1) != static_cast<ssize_t>(sizeof kRelease - 1))
    throw std::runtime_error("cannot reach the update-server simulator");
}

// The order matters. Closing the pipe tells the server to end, and without that the wait would run
// to its full timeout. The directory goes last, once the process that logs into it is gone. Each
// step resets its member, so a second call does nothing.
void UpdateServer::stop() {
  if (m_lifeline >= 0) {
    ::close(m_lifeline);
    m_lifeline = -1;
  }
  if (m_pid > 0) {
    waitOrKill(m_pid);
    m_pid = -1;
  }
  m_certificates.reset();
  if (!m_dir.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
    m_dir.clear();
  }
}

std::string UpdateServer::baseUrl() const { return "https://localhost:" + std::to_string(m_port); }

const std::string& UpdateServer::caFile() const { return m_certificates->caFile(); }

void UpdateServer::exportEnvironment() const {
  setenv("VEXOR_UPDATE_SERVER", baseUrl().c_str(), 1);
  setenv("VEXOR_UPDATE_CA_FILE", caFile().c_str(), 1);
}

// The log is read from the start on each call, so a later call also returns the earlier requests.
// A log that cannot be opened gives an empty list.
std::vector<LoggedRequest> UpdateServer::requests() const {
  std::vector<LoggedRequest> out;
  std::ifstream log(m_logFile);
  std::string line;
  while (std::getline(log, line)) {
    const json entry = json::parse(line);
    LoggedRequest request;
    request.method = entry.at("method").get<std::string>();
    request.target = entry.at("target").get<std::string>();
    for (const json& header : entry.at("headers"))
      request.headers.emplace_back(header.at(0).get<std::string>(), header.at(1).get<std::string>());
    const std::vector<uint8_t> body = devsim::ipc::fromHex(entry.at("bodyHex").get<std::string>());
    request.body.assign(body.begin(), body.end());
    out.push_back(std::move(request));
  }
  return out;
}

namespace {

// A TCP socket bound to a free port of 127.0.0.1; its port in `port`.
int iLoopbackSocket(int& port) {
  // The zeroed address leaves the port at 0, which makes bind choose a free one; getsockname then
  // reads the chosen number back into the same structure.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("cannot reserve a loopback port");
  }
  port = ntohs(address.sin_port);
  return fd;
}

}  // namespace

// Keeping the descriptor open is what reserves the port number; once it closes, another process
// may take it.
RefusingPort::RefusingPort() { m_fd = iLoopbackSocket(m_port); }

RefusingPort::~RefusingPort() { ::close(m_fd); }

SilentPort::SilentPort() {
  m_fd = iLoopbackSocket(m_port);
  // A throwing constructor skips the destructor, so the socket must be closed here.
  if (::listen(m_fd, 8) != 0) {
    ::close(m_fd);
    throw std::runtime_error("cannot listen on a loopback port");
  }
}

SilentPort::~SilentPort() { ::close(m_fd); }

// A listening socket polls as readable once a connection can be accepted. The timeout of 0 makes
// this return at once, and as nothing accepts the connection, asking again does not use it up.
bool SilentPort::connectionWaiting() const {
  pollfd pending{m_fd, POLLIN, 0};
  return ::poll(&pending, 1, 0) == 1;
}

}  // namespace testing_support

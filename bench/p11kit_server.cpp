/*
 * Runs `p11-kit server` as a child process and holds the constructor until a client can connect.
 * The constructor builds the arguments and the environment, spawns the program, then polls the
 * socket with trial connections. Ending the child goes through stop, from the destructor and from
 * the timeout alike; a pid above zero means there is a child to signal and reap.
 */
#include "p11kit_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace bench {
namespace {

// Far beyond a start on a busy machine: only a server that never listens
// ends the run.
constexpr auto kStartTimeout = std::chrono::seconds(120);

bool accepts(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path and its terminating zero must both fit: with Linux's 108 bytes, 107 characters is the
  // longest path accepted.
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

P11KitServer::P11KitServer(const std::string& socketPath, const TokenDirectory& tokens,
                           const std::string& softhsmLibrary)
    : socketPath_(socketPath) {
  ::unlink(socketPath_.c_str());
  std::vector<std::string> arguments = {"p11-kit", "server", "--foreground", "--name", socketPath_,
                                        "--provider", softhsmLibrary};
  for (const std::string& label : tokens.labels) arguments.push_back("pkcs11:token=" + label);
  // These pointers lead into the strings of `arguments`, so that vector must not change again
  // before the spawn.
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  // The server inherits SOFTHSM2_CONF: SoftHSM2 there reads the same directory.
  const std::string config = "SOFTHSM2_CONF=" + tokens.config;
  std::vector<char*> env;
  // Any inherited SOFTHSM2_CONF is dropped, so the entry added last is the only one; 14 is the
  // length of the name with its equals sign.
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "SOFTHSM2_CONF=", 14) != 0) env.push_back(*e);
  env.push_back(const_cast<char*>(config.c_str()));
  env.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const int rc = posix_spawnp(&pid_, "p11-kit", &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start p11-kit server: " + std::string(std::strerror(rc)));

  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (!accepts(socketPath_)) {
    int status;
    // Without this check a server that exits at once would be waited for until the deadline.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("p11-kit server ended at start");
    }
    if (std::chrono::steady_clock::now() > deadline) {
      // The destructor does not run when a constructor throws, so the child has to be ended here.
      stop();
      throw std::runtime_error("p11-kit server did not open " + socketPath_);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

P11KitServer::~P11KitServer() { stop(); }

void P11KitServer::stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status;
    ::waitpid(pid_, &status, 0);
    // With the pid cleared, a second call signals nothing and only repeats the unlink.
    pid_ = -1;
  }
  ::unlink(socketPath_.c_str());
}

}  // namespace bench

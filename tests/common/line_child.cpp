#include "line_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

extern char** environ;

namespace testing_support {

std::vector<std::string> LineChild::currentEnvironment() {
  std::vector<std::string> settings;
  for (char** entry = environ; *entry != nullptr; ++entry) settings.emplace_back(*entry);
  return settings;
}

LineChild::LineChild(const std::vector<std::string>& argv, std::vector<std::string> environment) {
  int toChild[2], fromChild[2];
  if (pipe2(toChild, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  if (pipe2(fromChild, O_CLOEXEC) != 0) {
    ::close(toChild[0]);
    ::close(toChild[1]);
    throw std::runtime_error("pipe");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (std::string& setting : environment) env.push_back(setting.data());
  env.push_back(nullptr);
  const int rc = posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(toChild[0]);
  ::close(fromChild[1]);
  m_in = toChild[1];
  m_out = fromChild[0];
  if (rc != 0) {
    m_pid = -1;
    throw std::runtime_error("posix_spawn " + argv[0]);
  }
}

LineChild::~LineChild() {
  if (m_in >= 0) ::close(m_in);
  ::close(m_out);
  if (m_pid > 0) {
    ::kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
  }
}

std::string LineChild::line(Clock::duration bound) {
  const Clock::time_point end = Clock::now() + bound;
  for (;;) {
    const size_t newline = m_buffer.find('\n');
    if (newline != std::string::npos) {
      std::string text = m_buffer.substr(0, newline);
      m_buffer.erase(0, newline + 1);
      return text;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    pollfd readable{m_out, POLLIN, 0};
    if (left <= 0 || ::poll(&readable, 1, static_cast<int>(left)) <= 0) return "";
    char chunk[256];
    const ssize_t n = ::read(m_out, chunk, sizeof chunk);
    if (n <= 0) return "";
    m_buffer.append(chunk, static_cast<size_t>(n));
  }
}

void LineChild::send(const std::string& text) {
  const std::string out = text + "\n";
  if (::write(m_in, out.data(), out.size()) != static_cast<ssize_t>(out.size()))
    throw std::runtime_error("the child is gone");
}

int LineChild::wait(Clock::duration bound) {
  if (m_pid <= 0) return -1;
  const Clock::time_point end = Clock::now() + bound;
  int status = 0;
  while (waitpid(m_pid, &status, WNOHANG) == 0) {
    if (Clock::now() > end) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  m_pid = -1;
  if (WIFSIGNALED(status)) m_signal = WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace testing_support

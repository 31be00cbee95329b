/*
 * Spawns a child over two pipes and exchanges lines with it, every wait bounded by the same limit.
 * Reads gather in one buffer that outlives each call, so output arriving in bursts still comes
 * back line by line. The process id is the shared state: finishing resets it once the child is
 * reaped, and the destructor kills only a child whose id is still set.
 */
#include "line_child.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

extern char** environ;

namespace testing_support {

namespace {

using Clock = std::chrono::steady_clock;

// A bound that only catches a hang: a child's steps take milliseconds.
constexpr auto kStepBound = std::chrono::seconds(120);

// The pointers reach into the strings of `texts`, which must stay alive and unchanged while the
// list is used; the closing null ends it as posix_spawn requires.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> list;
  for (std::string& text : texts) list.push_back(text.data());
  list.push_back(nullptr);
  return list;
}

}  // namespace

std::vector<std::string> currentEnvironment() {
  std::vector<std::string> settings;
  for (char** entry = environ; *entry != nullptr; ++entry) settings.emplace_back(*entry);
  return settings;
}

LineChild::LineChild(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
  int toChild[2], fromChild[2];
  // Close-on-exec keeps the test's pipe ends out of the child; the dup2 copies made below do not
  // inherit the flag and stay open.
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
  std::vector<std::string> arguments = argv, settings = environment;
  const int rc = posix_spawn(&m_pid, arguments.at(0).c_str(), &actions, nullptr, pointers(arguments).data(),
                             pointers(settings).data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(toChild[0]);
  ::close(fromChild[1]);
  m_in = toChild[1];
  m_out = fromChild[0];
  // A throwing constructor runs no destructor, so the remaining ends are closed here.
  if (rc != 0) {
    m_pid = -1;
    ::close(m_in);
    ::close(m_out);
    throw std::runtime_error("posix_spawn " + arguments[0]);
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

std::string LineChild::line() {
  // One deadline covers the whole line, so a child that trickles bytes cannot extend it.
  const Clock::time_point end = Clock::now() + kStepBound;
  for (;;) {
    const size_t newline = m_buffer.find('\n');
    if (newline != std::string::npos) {
      std::string text = m_buffer.substr(0, newline);
      // Text after the newline is kept: from "a\nb" this call returns "a" and "b" waits for the
      // next.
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

std::string LineChild::expect(const std::string& word) {
  const std::string text = line();
  EXPECT_EQ(text.substr(0, word.size()), word) << text;
  // Skips one separator: for the word "port", "port 42" gives "42".
  return text.size() > word.size() ? text.substr(word.size() + 1) : "";
}

void LineChild::go() {
  if (::write(m_in, "\n", 1) != 1) ADD_FAILURE() << "the child is gone";
}

int LineChild::finish(Clock::duration& took) {
  const Clock::time_point start = Clock::now();
  go();
  int status = 0;
  while (waitpid(m_pid, &status, WNOHANG) == 0) {
    if (Clock::now() - start > kStepBound) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  took = Clock::now() - start;
  // Already reaped, so the destructor must not signal an id the system may reuse.
  m_pid = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int LineChild::finish() {
  Clock::duration took;
  return finish(took);
}

}  // namespace testing_support

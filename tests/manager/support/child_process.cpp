/*
 * Runs a test body in a forked child and brings its result string, or the text of a
 * std::exception, back through a pipe. The exit code tells how the body ended: 0 when it returned,
 * otherwise the code of what was thrown. Both public functions go through run() and differ only in
 * the step it takes before the body.
 */
#include "child_process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>

namespace testing_support {

namespace {

// Child exit codes of a body that did not finish.
constexpr int kThrew = 100;
constexpr int kCannotSwitchUser = 101;
constexpr int kKilled = 102;

void writeAll(int fd, const std::string& text) {
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = write(fd, text.data() + written, text.size() - written);
    if (n <= 0) return;
    written += static_cast<size_t>(n);
  }
}

ChildResult run(const std::function<void()>& prepare, const std::function<std::string()>& body) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return {kKilled, "pipe failed"};
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipeEnds[0]);
    int code = 0;
    try {
      prepare();
      writeAll(pipeEnds[1], body());
    } catch (const std::exception& error) {
      writeAll(pipeEnds[1], error.what());
      code = kThrew;
    } catch (int early) {
      code = early;
    }
    // No exit handlers: the parent's objects are the parent's to clean up.
    _exit(code);
  }
  // read() reports the end only when no write end is open, so the parent's own copy must be closed
  // first.
  close(pipeEnds[1]);
  std::string output;
  char chunk[4096];
  ssize_t n;
  while ((n = read(pipeEnds[0], chunk, sizeof chunk)) > 0) output.append(chunk, static_cast<size_t>(n));
  close(pipeEnds[0]);
  int status = 0;
  // The wait comes after the pipe is drained: a child with more output than the pipe holds would
  // block in write and never exit.
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : kKilled, output};
}

}  // namespace

ChildResult runInChild(const std::function<std::string()>& body) {
  return run([] {}, body);
}

ChildResult runAsUserWithoutEntry(const std::string& home, const std::function<std::string()>& body) {
  return run(
      [&] {
        // The group goes first, because setgid needs the privilege that setuid gives up.
        if (setgid(kUserWithoutEntry) != 0 || setuid(kUserWithoutEntry) != 0) throw kCannotSwitchUser;
        setenv("HOME", home.c_str(), 1);
      },
      body);
}

}  // namespace testing_support

/*
 * Runs Xvfb as a child process and learns its display number through a pipe. The constructor
 * blocks until the number has come, then sets DISPLAY, so X clients have to be opened after it;
 * the destructor ends the server and reaps it.
 */
#include "xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace gui_testing {

CXvfb::CXvfb() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const pid_t parent = getpid();
  m_pid = fork();
  if (m_pid < 0) throw std::runtime_error("fork failed");
  if (m_pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before prctl() took effect, no signal would come; the changed parent id
    // shows it.
    if (getppid() != parent) _exit(1);
    const int quiet = open("/dev/null", O_RDWR);
    dup2(quiet, STDIN_FILENO);
    dup2(quiet, STDOUT_FILENO);
    dup2(quiet, STDERR_FILENO);
    dup2(fds[1], 3);  // not close-on-exec
    execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  // With the parent's write end closed, the child's exit ends the read loop at once instead of
  // after the time-out.
  close(fds[1]);
  std::string number;
  // One deadline for the whole number: "99" and a newline give ":99".
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    const int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    pollfd p{fds[0], POLLIN, 0};
    if (left <= 0 || poll(&p, 1, left) <= 0) break;
    char c;
    if (read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  close(fds[0]);
  if (number.empty()) {
    // The destructor does not run when the constructor throws, so the child is ended here.
    kill(m_pid, SIGTERM);
    waitpid(m_pid, nullptr, 0);
    throw std::runtime_error("Xvfb did not start (is the xvfb package installed?)");
  }
  m_display = ":" + number;
  setenv("DISPLAY", m_display.c_str(), 1);
}

CXvfb::~CXvfb() {
  if (m_pid > 0) {
    kill(m_pid, SIGTERM);
    waitpid(m_pid, nullptr, 0);
  }
}

}  // namespace gui_testing

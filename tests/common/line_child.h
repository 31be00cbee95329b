#pragma once

// A program the test starts beside itself and talks to line by line: its
// standard input and output are pipes to the test.
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace testing_support {

class LineChild {
 public:
  using Clock = std::chrono::steady_clock;
  // Bounds that only catch a hang: a step of a child takes far less.
  static constexpr std::chrono::seconds kStepBound{120};

  // argv[0] is the program's path; the environment is this process's unless
  // one is given.
  explicit LineChild(const std::vector<std::string>& argv,
                     std::vector<std::string> environment = currentEnvironment());
  ~LineChild();  // kills a child that is still running
  LineChild(const LineChild&) = delete;
  LineChild& operator=(const LineChild&) = delete;

  // Its next line; empty when none came within the bound.
  std::string line(Clock::duration bound = kStepBound);
  // Sends one line.
  void send(const std::string& text);
  // Sends the line and returns the child's next one.
  std::string ask(const std::string& text, Clock::duration bound = kStepBound) {
    send(text);
    return line(bound);
  }
  // Waits until it has ended: its exit status, -1 when it did not end
  // within the bound or was killed by a signal (then `signal` names it).
  int wait(Clock::duration bound = kStepBound);
  int lastSignal() const { return m_signal; }
  pid_t pid() const { return m_pid; }

  // This process's environment as a list, for changing it for a child.
  static std::vector<std::string> currentEnvironment();

 private:
  pid_t m_pid = -1;
  int m_in = -1;
  int m_out = -1;
  int m_signal = 0;
  std::string m_buffer;
};

}  // namespace testing_support

// A program of ours run beside a test, which talks with it a line at a time:
// the child's standard input and output are pipes to the test. The child is
// killed when the object goes, if it has not ended by then.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace testing_support {

class LineChild {
 public:
  // Starts `argv[0]` with the arguments and the environment ("NAME=value"
  // entries); throws std::runtime_error when it cannot.
  LineChild(const std::vector<std::string>& argv, const std::vector<std::string>& environment);
  ~LineChild();
  LineChild(const LineChild&) = delete;
  LineChild& operator=(const LineChild&) = delete;

  // Its next line; empty when none came within a bound that only catches a hang.
  std::string line();
  // Its next line, which must begin with the word (a test failure if not); the rest.
  std::string expect(const std::string& word);
  // An empty line on its standard input: the go-ahead for its next step.
  void go();
  // Lets it take its last step and waits until it has ended; its exit
  // status (-1 when it did not end), and how long that took.
  int finish(std::chrono::steady_clock::duration& took);
  int finish();

 private:
  pid_t m_pid = -1;
  int m_in = -1;
  int m_out = -1;
  std::string m_buffer;
};

// The environment of this process, as LineChild takes it.
std::vector<std::string> currentEnvironment();

}  // namespace testing_support

#pragma once

#include <sys/types.h>

#include <string>

namespace gui_testing {

// A virtual X server of this process's own (Xvfb with -displayfd, so it picks
// a free display number), ended with the object or, should the process die,
// by the kernel (parent-death signal). Sets DISPLAY for this process and its
// children.
class CXvfb {
 public:
  CXvfb();
  ~CXvfb();
  CXvfb(const CXvfb&) = delete;
  CXvfb& operator=(const CXvfb&) = delete;

  const std::string& display() const { return m_display; }

 private:
  pid_t m_pid = -1;
  std::string m_display;
};

}  // namespace gui_testing

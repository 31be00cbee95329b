#pragma once

#include <string>

struct _XDisplay;

namespace gui_testing {

// Top-level windows of other processes on this process's display, found by
// their exact title (as a window manager would show it).
class CX11Windows {
 public:
  CX11Windows();  // opens the display of DISPLAY; throws when it cannot
  ~CX11Windows();
  CX11Windows(const CX11Windows&) = delete;
  CX11Windows& operator=(const CX11Windows&) = delete;

  // Waits until a window of that title is mapped; its id, or 0 after the
  // time-out. Only maps after the object's construction are seen.
  unsigned long WaitForMapped(const std::string& title, int timeoutMs);
  // Asks the window to close, as its close box does (WM_DELETE_WINDOW).
  void Close(unsigned long window);

 private:
  ::_XDisplay* m_display;
};

}  // namespace gui_testing

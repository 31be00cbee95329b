/*
 * Finds windows of other programs by title as they are mapped and asks them to close, over an X
 * connection of its own. The constructor subscribes to the root window's events, so the object has
 * to exist before the other program shows its window. WaitForMapped delivers the id that Close
 * takes.
 */
#include "x11_windows.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <chrono>
#include <stdexcept>

namespace gui_testing {

namespace {

std::string windowTitle(Display* display, Window window) {
  // A window without a name gives an empty title. The name belongs to Xlib and is copied before it
  // is freed.
  char* name = nullptr;
  std::string title;
  if (XFetchName(display, window, &name) && name) title = name;
  if (name) XFree(name);
  return title;
}

}  // namespace

CX11Windows::CX11Windows() : m_display(XOpenDisplay(nullptr)) {
  if (!m_display) throw std::runtime_error("cannot open the X display");
  XSelectInput(m_display, DefaultRootWindow(m_display), SubstructureNotifyMask);
  // Makes sure the server has taken the subscription before the constructor returns.
  XSync(m_display, False);
}

CX11Windows::~CX11Windows() { XCloseDisplay(m_display); }

unsigned long CX11Windows::WaitForMapped(const std::string& title, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Xlib's own queue is emptied before poll(), because events already read from the socket would
    // not wake it.
    while (XPending(m_display)) {
      XEvent event;
      XNextEvent(m_display, &event);
      if (event.type == MapNotify && windowTitle(m_display, event.xmap.window) == title) return event.xmap.window;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return 0;
    pollfd p{ConnectionNumber(m_display), POLLIN, 0};
    poll(&p, 1, static_cast<int>(left));
  }
}

void CX11Windows::Close(unsigned long window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(m_display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(m_display, window, False, NoEventMask, &event);
  // Nothing is read from the connection afterwards, so the message has to be pushed out here. The
  // window may still be open on return.
  XFlush(m_display);
}

}  // namespace gui_testing

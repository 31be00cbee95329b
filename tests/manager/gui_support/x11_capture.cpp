// Kept apart: Xlib's macros (None, Bool, Status...) clash with wx and gtest.
#include "x11_capture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>

#include <algorithm>

namespace gui_testing {

namespace {

// Moves one colour's bits down and scales them to 0..255. With mask 0xff00, pixel 0x336699 gives
// 0x66; with the five-bit mask 0xf800, a value of 16 becomes 16 * 255 / 31 = 131. A zero mask
// gives 0.
unsigned char channel(unsigned long pixel, unsigned long mask) {
  int shift = 0;
  while (mask && !(mask & 1)) {
    mask >>= 1;
    ++shift;
  }
  return static_cast<unsigned char>(mask ? ((pixel >> shift) & mask) * 255 / mask : 0);
}

}  // namespace

bool bReadScreen(int x, int y, int& width, int& height, std::vector<unsigned char>& rgb) {
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  const int screen = DefaultScreen(display);
  // The far edges are taken before x and y are raised to 0. For x = -10 and width 100, right is 90
  // and the width left is 90, not 100.
  const int right = std::min(x + width, DisplayWidth(display, screen));
  const int bottom = std::min(y + height, DisplayHeight(display, screen));
  x = std::max(x, 0);
  y = std::max(y, 0);
  width = right - x;
  height = bottom - y;
  // A rectangle wholly off the screen ends here, before its size is cast to unsigned.
  if (width <= 0 || height <= 0) return false;
  // XGetImage on the root window returns what the screen shows, windows included.
  XImage* pixels = XGetImage(display, RootWindow(display, screen), x, y, static_cast<unsigned>(width),
                             static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (!pixels) return false;
  rgb.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
  unsigned char* out = rgb.data();
  for (int row = 0; row < height; ++row)
    for (int column = 0; column < width; ++column) {
      const unsigned long pixel = XGetPixel(pixels, column, row);
      *out++ = channel(pixel, pixels->red_mask);
      *out++ = channel(pixel, pixels->green_mask);
      *out++ = channel(pixel, pixels->blue_mask);
    }
  // Frees the pixel data along with the image; rgb holds its own copy.
  XDestroyImage(pixels);
  return true;
}

}  // namespace gui_testing

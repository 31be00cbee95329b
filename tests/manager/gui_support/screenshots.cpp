/*
 * Saves PNG pictures of windows from the pixels of the X screen, once the windows have come to
 * rest. An event filter hands non-modal top-level windows to WhenSettled as they are shown; a
 * timer-driven watcher then polls the window's place and last painted size and finally runs a
 * callback, which saves the picture under the running test's name. WaitUntilSettled uses the same
 * watchers but runs the event loop itself. Watchers own themselves and stay in one shared set
 * until they fire, which lets the end of a test drop the rest.
 */
#include "screenshots.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <wx/dialog.h>
#include <wx/eventfilter.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/timer.h>
#include <wx/toplevel.h>
#include <wx/weakref.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "gui_pump.h"
#include "x11_capture.h"

namespace gui_testing {

namespace {

std::string& screenshotDir() {
  // The environment is read once, at the first call; an empty variable counts as unset. The
  // reference returned lets SetScreenshotDir overwrite the value later.
  static std::string dir = [] {
    const char* env = std::getenv("VEXOR_SCREENSHOT_DIR");
    return std::string(env && *env ? env : VEXOR_DEFAULT_SCREENSHOT_DIR);
  }();
  return dir;
}

// Makes one file name part of any text: "Keys/Csr: a" becomes "Keys_Csr__a". Without it the slash
// in a parameterised test's name would be taken as a folder.
std::string safe(const std::string& text) {
  std::string name;
  for (char c : text) name += (isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.') ? c : '_';
  return name;
}

// The next screenshot's number in the running test; the first of a test
// removes what an earlier run of it left.
int nextNumber(const std::string& test) {
  static std::string current;
  static int number = 0;
  if (test != current) {
    current = test;
    number = 0;
    std::error_code ignored;
    // A folder that does not exist yet gives an empty iteration through the error code. The dash
    // after the test name keeps "A.Save" from removing the pictures of "A.SaveAs".
    for (const auto& entry : std::filesystem::directory_iterator(screenshotDir(), ignored))
      if (entry.path().filename().string().rfind(test + "-", 0) == 0) std::filesystem::remove(entry.path(), ignored);
  }
  return ++number;
}

std::string fileName(const std::string& label) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // The third picture of test A.B with the label "Main window" becomes "A.B-03-Main_window.png";
  // outside a test the name starts with "no-test".
  const std::string test = safe(info ? std::string(info->test_suite_name()) + "." + info->name() : "no-test");
  char number[16];
  snprintf(number, sizeof number, "-%02d-", nextNumber(test));
  return screenshotDir() + "/" + test + number + safe(label) + ".png";
}

// Calls back once the window is mapped, painted at its present size and
// has kept its place for a few ticks.
class CSettleWatcher : public wxTimer {
 public:
  CSettleWatcher(wxWindow* window, std::function<void()> then) : m_window(window), m_then(std::move(then)) {
    vWatchPainting();
    // One shot at a time: Notify() starts the timer again itself, so it can also delete the
    // watcher without a further tick coming.
    StartOnce(20);
  }
  ~CSettleWatcher() override {
    // The weak reference is null once the window has been deleted; its widget may then be gone too
    // and must not be touched.
    if (m_window && m_widget && m_drawHandler) g_signal_handler_disconnect(m_widget, m_drawHandler);
  }
  void Notify() override;

 private:
  // A native message box gets its widget only once it is being shown; a
  // window painted before it was watched is painted again.
  void vWatchPainting() {
    if (m_widget || !m_window->GetHandle()) return;
    m_widget = static_cast<GtkWidget*>(m_window->GetHandle());
    m_drawHandler = g_signal_connect_after(m_widget, "draw", G_CALLBACK(onDraw), this);
    gtk_widget_queue_draw(m_widget);
  }

  // Records the size painted, which Notify() compares with the present size, so a window resized
  // since its last paint does not count as settled. Returning FALSE lets the drawing go on.
  static gboolean onDraw(GtkWidget* widget, cairo_t*, gpointer self) {
    if (GdkWindow* window = gtk_widget_get_window(widget))
      static_cast<CSettleWatcher*>(self)->m_drawnSize =
          wxSize(gdk_window_get_width(window), gdk_window_get_height(window));
    return FALSE;
  }

  wxWeakRef<wxWindow> m_window;
  GtkWidget* m_widget = nullptr;
  gulong m_drawHandler = 0;
  std::function<void()> m_then;
  wxRect m_last;
  int m_stableTicks = 0;
  int m_ticks = 0;
  wxSize m_drawnSize;  // the size at the last paint
};

// Watchers that have not fired yet. Notify() takes a watcher out before deleting it, otherwise
// CancelPendingWhenSettled would delete it twice.
std::set<CSettleWatcher*>& pendingWatchers() {
  static std::set<CSettleWatcher*> watchers;
  return watchers;
}

void CSettleWatcher::Notify() {
  // The window went away first: the callback is dropped without being called.
  if (!m_window) {
    pendingWatchers().erase(this);
    delete this;
    return;
  }
  vWatchPainting();
  const wxRect rect = ScreenRect(m_window);
  // m_last starts empty, so the first tick never counts. A window already painted and at rest
  // reaches 1 on the second tick and 2 on the third, about 60 ms after the start; a move or resize
  // sets the count back to 0.
  if (!rect.IsEmpty() && rect == m_last && rect.GetSize() == m_drawnSize)
    ++m_stableTicks;
  else
    m_stableTicks = 0;
  m_last = rect;
  // Painted at its size and still there two ticks later, so that the pixels
  // have reached the server; after 3 s of waiting it is taken as it is.
  ++m_ticks;
  // 150 ticks of 20 ms make the 3 s. Ticks spent unmapped count too, but an empty rectangle never
  // passes, so a window that is not mapped is waited for until it is destroyed or the watcher
  // cancelled.
  if (m_stableTicks < 2 && !(m_ticks > 150 && !rect.IsEmpty())) {
    StartOnce(20);
    return;
  }
  pendingWatchers().erase(this);
  // The callback is moved out and the watcher deleted before the call, because the callback may
  // run for long or cancel pending watchers, and no member may be used after the deletion.
  std::function<void()> then = std::move(m_then);
  delete this;
  then();
}

class CShowFilter : public wxEventFilter {
 public:
  int FilterEvent(wxEvent& event) override {
    // The type is tested before the cast, since the filter sees events of other classes as well.
    // Event_Skip leaves the normal handling as it is.
    if (event.GetEventType() != wxEVT_SHOW || !static_cast<wxShowEvent&>(event).IsShown()) return Event_Skip;
    auto* window = dynamic_cast<wxTopLevelWindow*>(event.GetEventObject());
    auto* dialog = dynamic_cast<wxDialog*>(window);
    if (window && !(dialog && dialog->IsModal())) {
      wxWeakRef<wxTopLevelWindow> shown(window);
      WhenSettled(window, [shown] {
        if (shown) SaveScreenshot(shown, std::string(shown->GetTitle().utf8_str()));
      });
    }
    return Event_Skip;
  }
};

}  // namespace

void SetScreenshotDir(const std::string& directory) { screenshotDir() = directory; }

std::string ScreenshotDir() { return screenshotDir(); }

wxRect ScreenRect(wxWindow* window) {
  GtkWidget* widget = window ? static_cast<GtkWidget*>(window->GetHandle()) : nullptr;
  if (!widget || !gtk_widget_get_mapped(widget)) return wxRect();
  GdkWindow* gdkWindow = gtk_widget_get_window(widget);
  if (!gdkWindow) return wxRect();
  int x = 0, y = 0;
  gdk_window_get_origin(gdkWindow, &x, &y);
  return wxRect(x, y, gdk_window_get_width(gdkWindow), gdk_window_get_height(gdkWindow));
}

std::string SaveScreenshot(wxWindow* window, const std::string& label) {
  // Waits until the server has handled the drawing requests sent so far; the pixels read next
  // could otherwise be older.
  gdk_display_sync(gdk_display_get_default());
  wxRect rect = ScreenRect(window);
  if (rect.IsEmpty()) return std::string();
  // The screen's pixels, read as a screen grab does (with the windows on it).
  std::vector<unsigned char> rgb;
  // Width and height are passed by reference and come back cut to the screen, so the image below
  // matches the size of the buffer.
  if (!bReadScreen(rect.x, rect.y, rect.width, rect.height, rgb)) {
    ADD_FAILURE() << "cannot read the screen for \"" << label << "\"";
    return std::string();
  }
  // The last argument tells wxImage that the pixels are not its own to free; rgb has to outlive
  // the image.
  wxImage image(rect.width, rect.height, rgb.data(), true);
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  wxFileName::Mkdir(screenshotDir(), wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
  const std::string path = fileName(label);
  if (!image.SaveFile(path, wxBITMAP_TYPE_PNG)) ADD_FAILURE() << "cannot save " << path;
  return path;
}

bool WaitUntilSettled(wxWindow* window, int timeoutMs) {
  auto settled = std::make_shared<bool>(false);  // may come after the time-out
  WhenSettled(window, [settled] { *settled = true; });
  return PumpUntil([&] { return *settled; }, timeoutMs);
}

std::string Screenshot(wxWindow* window, const std::string& label) {
  if (!WaitUntilSettled(window)) {
    ADD_FAILURE() << "the window to take as \"" << label << "\" did not come on the screen";
    return std::string();
  }
  return SaveScreenshot(window, label);
}

// The watcher deletes itself when it fires or finds its window gone, so the caller keeps no handle
// to it.
void WhenSettled(wxWindow* window, std::function<void()> then) {
  pendingWatchers().insert(new CSettleWatcher(window, std::move(then)));
}

void CancelPendingWhenSettled() {
  // The destructor does not touch the set, so deleting while iterating leaves the iterator valid.
  for (CSettleWatcher* watcher : pendingWatchers()) delete watcher;
  pendingWatchers().clear();
}

void InstallShowScreenshots() {
  // Static because wx keeps the pointer to the filter; repeated calls add it once.
  static CShowFilter filter;
  static bool installed = false;
  if (!installed) wxEvtHandler::AddFilter(&filter);
  installed = true;
}

}  // namespace gui_testing

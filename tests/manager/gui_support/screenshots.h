#pragma once

#include <wx/gdicmn.h>
#include <wx/window.h>

#include <functional>
#include <string>

namespace gui_testing {

// Where screenshots go: <build>/screenshots unless changed (VEXOR_SCREENSHOT_DIR
// or SetScreenshotDir). Names are "<Suite>.<Test>-<NN>-<label>.png".
void SetScreenshotDir(const std::string& directory);
std::string ScreenshotDir();

// The window's place on the screen (menu bar included), empty while it is not
// mapped; works for native windows such as message boxes too.
wxRect ScreenRect(wxWindow* window);

// Saves what the screen shows of the window now; the file's path, or empty
// when the window is not on the screen.
std::string SaveScreenshot(wxWindow* window, const std::string& label);
// Runs the event loop until the window is on the screen, painted, and has
// kept its place for a moment; false after the time-out.
bool WaitUntilSettled(wxWindow* window, int timeoutMs = 30000);
// The same, then saves it.
std::string Screenshot(wxWindow* window, const std::string& label);

// Calls `then` from a timer once the window is on the screen and settled:
// for code that must not run the event loop itself (a modal dialog's own
// loop is running). Cancelled when the window goes away first.
void WhenSettled(wxWindow* window, std::function<void()> then);
// Drops every pending WhenSettled call (end of a test).
void CancelPendingWhenSettled();

// A screenshot of every top-level window shown that is not modal (modal
// dialogs are taken by the dialog script).
void InstallShowScreenshots();

}  // namespace gui_testing

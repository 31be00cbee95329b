#pragma once

#include <wx/window.h>

#include <functional>

class wxChoice;
class wxFrame;

namespace gui_testing {

// Runs the event loop (idle time, queued thread events, timers, painting)
// until the condition holds; false when it still does not after the time-out.
bool PumpUntil(const std::function<bool()>& condition, int timeoutMs = 30000);
// Runs the event loop for this long.
void PumpFor(int milliseconds);

// A button press as the user makes it: the button's event, handled at once.
void Click(wxWindow* button);
// The button with this id among the window's children (wxID_OK, wxID_CANCEL...).
void Click(wxWindow* parent, wxWindowID buttonId);
// A menu command of the frame, handled at once.
void SendMenu(wxFrame* frame, int id);
// Selects an entry of a choice control and sends its selection event.
void Choose(wxChoice* choice, int index);

}  // namespace gui_testing

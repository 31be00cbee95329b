/*
 * Lets a test wait and act while the GUI stays alive: a nested event loop polls a condition from a
 * 10 ms timer, and user actions are sent as events straight to the window's handlers, which have
 * run when the call returns.
 */
#include "gui_pump.h"

#include <gtest/gtest.h>
#include <wx/choice.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/timer.h>

#include <chrono>

namespace gui_testing {

bool PumpUntil(const std::function<bool()>& condition, int timeoutMs) {
  if (condition()) return true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  wxGUIEventLoop loop;
  wxTimer ticker;
  bool met = false;
  ticker.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    if (met) return;
    met = condition();
    // The tick may come inside a modal dialog's own loop: this loop ends
    // when that one has returned to it.
    if (met || std::chrono::steady_clock::now() >= deadline) {
      ticker.Stop();
      loop.ScheduleExit();
    }
  });
  ticker.Start(10);
  loop.Run();
  ticker.Stop();
  return met;
}

void PumpFor(int milliseconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  // The extra second keeps the time-out behind the condition: for 200 ms the deadline is at 1200
  // ms.
  PumpUntil([&] { return std::chrono::steady_clock::now() >= end; }, milliseconds + 1000);
}

void Click(wxWindow* button) {
  ASSERT_NE(button, nullptr) << "no such button";
  wxCommandEvent event(wxEVT_BUTTON, button->GetId());
  event.SetEventObject(button);
  button->GetEventHandler()->ProcessEvent(event);
}

void Click(wxWindow* parent, wxWindowID buttonId) {
  wxWindow* button = parent->FindWindow(buttonId);
  ASSERT_NE(button, nullptr) << "no button with id " << buttonId;
  Click(button);
}

void SendMenu(wxFrame* frame, int id) {
  wxCommandEvent event(wxEVT_MENU, id);
  event.SetEventObject(frame);
  frame->GetEventHandler()->ProcessEvent(event);
}

void Choose(wxChoice* choice, int index) {
  // SetSelection sends no event itself, so the one a user's choice would cause is built here.
  choice->SetSelection(index);
  wxCommandEvent event(wxEVT_CHOICE, choice->GetId());
  event.SetEventObject(choice);
  event.SetInt(index);
  event.SetString(choice->GetString(index));
  choice->GetEventHandler()->ProcessEvent(event);
}

}  // namespace gui_testing

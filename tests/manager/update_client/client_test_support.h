// What the update-client tests share: failures as text, no proxy settings
// of the machine, log records by level, and progress events collected.
#pragma once

#include <wx/event.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "log_capture.h"

namespace client_tests {

// The what() text of the exception that call throws; a test failure when none.
std::string failureOf(const std::function<void()>& call);

// Removes every proxy variable libcurl or the client reads, so that the
// machine's settings do not reach a test (done before the first test too).
void clearProxyEnvironment();

// The texts of the captured records of one level ('E' error, 'W' warning...).
std::vector<std::string> recordsAt(const testing_support::ScopedLogCapture& log, char level);

// Receives the client's progress events; deliver() runs the queued ones.
class ProgressEvents : public wxEvtHandler {
 public:
  ProgressEvents();
  struct Event {
    int id;
    std::string text;
    long extraLong;
    int intValue;
  };
  std::vector<Event> deliver();

 private:
  std::vector<Event> m_events;
};

}  // namespace client_tests

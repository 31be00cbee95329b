// What the update-client tests share: the toolkit set up for a test process,
// the manager's log records captured, and progress events collected.
#pragma once

#include <wx/event.h>
#include <wx/log.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace client_tests {

// The what() text of the exception that call throws; a test failure when none.
std::string failureOf(const std::function<void()>& call);

// Removes every proxy variable libcurl or the client reads, so that the
// machine's settings do not reach a test.
void clearProxyEnvironment();

// The manager's log records (wxLog) while the object lives.
class CapturedLog : public wxLog {
 public:
  CapturedLog();
  ~CapturedLog() override;
  // (level, text) in order.
  std::vector<std::pair<wxLogLevel, std::string>> records() const { return m_records; }
  std::vector<std::string> errors() const;
  std::vector<std::string> warnings() const;

 protected:
  void DoLogRecord(wxLogLevel level, const wxString& message, const wxLogRecordInfo& info) override;

 private:
  wxLog* m_previous;
  std::vector<std::pair<wxLogLevel, std::string>> m_records;
};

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

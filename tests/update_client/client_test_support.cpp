/*
 * Sets up the process for the update-client tests and collects what the client reports. main
 * starts wxWidgets and clears the proxy settings before the tests run. CapturedLog makes itself
 * the active log target while it lives, and its level filters read the records it stored.
 * ProgressEvents stores a thread event only when deliver() runs the pending ones.
 */
#include "client_test_support.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>

#include <cstdlib>

namespace client_tests {

std::string failureOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  // ADD_FAILURE does not end the test, so the caller goes on with an empty text.
  ADD_FAILURE() << "no exception";
  return "";
}

void clearProxyEnvironment() {
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY",
                           "no_proxy", "NO_PROXY", "VEXOR_UPDATE_SERVER", "VEXOR_UPDATE_CA_FILE"})
    unsetenv(name);
}

// The former target is put back by the destructor, so overlapping objects must end in reverse
// order of creation.
CapturedLog::CapturedLog() : m_previous(wxLog::SetActiveTarget(this)) {}

CapturedLog::~CapturedLog() { wxLog::SetActiveTarget(m_previous); }

void CapturedLog::DoLogRecord(wxLogLevel level, const wxString& message, const wxLogRecordInfo&) {
  m_records.emplace_back(level, message.utf8_string());
}

std::vector<std::string> CapturedLog::errors() const {
  std::vector<std::string> out;
  for (const auto& [level, text] : m_records)
    if (level == wxLOG_Error) out.push_back(text);
  return out;
}

std::vector<std::string> CapturedLog::warnings() const {
  std::vector<std::string> out;
  for (const auto& [level, text] : m_records)
    if (level == wxLOG_Warning) out.push_back(text);
  return out;
}

ProgressEvents::ProgressEvents() {
  Bind(wxEVT_THREAD, [this](wxThreadEvent& event) {
    m_events.push_back({event.GetId(), event.GetString().utf8_string(), event.GetExtraLong(), event.GetInt()});
  });
}

std::vector<ProgressEvents::Event> ProgressEvents::deliver() {
  // The application runs every queued event of every handler, as its event
  // loop would.
  if (wxAppConsole* app = wxAppConsole::GetInstance()) app->ProcessPendingEvents();
  // The list is never emptied: a second call returns the earlier events again, followed by the new
  // ones.
  return m_events;
}

}  // namespace client_tests

// The toolkit initialised once per test process, the proxy settings cleared.
int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  wxInitializer toolkit;
  if (!toolkit.IsOk()) return 1;
  client_tests::clearProxyEnvironment();
  return RUN_ALL_TESTS();
}

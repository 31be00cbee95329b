#include "client_test_support.h"

#include <gtest/gtest.h>
#include <wx/app.h>

#include <cstdlib>

namespace client_tests {

std::string failureOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  ADD_FAILURE() << "no exception";
  return "";
}

void clearProxyEnvironment() {
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY",
                           "no_proxy", "NO_PROXY", "VEXOR_UPDATE_SERVER", "VEXOR_UPDATE_CA_FILE"})
    unsetenv(name);
}

std::vector<std::string> recordsAt(const testing_support::ScopedLogCapture& log, char level) {
  std::vector<std::string> out;
  for (const testing_support::LogRecord& record : log.records())
    if (record.level == level) out.push_back(record.text);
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
  return m_events;
}

}  // namespace client_tests

namespace {

// The machine's proxy settings are out of every test's way from the start.
class NoProxyEnvironment : public testing::Environment {
 public:
  void SetUp() override { client_tests::clearProxyEnvironment(); }
};
const testing::Environment* const noProxy = testing::AddGlobalTestEnvironment(new NoProxyEnvironment);

}  // namespace

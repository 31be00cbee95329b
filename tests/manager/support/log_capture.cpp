/*
 * Installs itself as wxLog's active target on construction and keeps each record it receives as a
 * one-letter tag and UTF-8 text, without passing it on.
 */
#include "log_capture.h"

namespace testing_support {

void PrintTo(const LogRecord& record, std::ostream* out) { *out << record.level << ": " << record.text; }

ScopedLogCapture::ScopedLogCapture() : m_previous(wxLog::SetActiveTarget(this)) {}

// Nested captures must end in reverse order, or a destroyed target becomes active again.
ScopedLogCapture::~ScopedLogCapture() { wxLog::SetActiveTarget(m_previous); }

void ScopedLogCapture::DoLogRecord(wxLogLevel level, const wxString& message, const wxLogRecordInfo&) {
  char tag = '?';
  switch (level) {
    case wxLOG_FatalError:
    case wxLOG_Error:
      tag = 'E';
      break;
    case wxLOG_Warning:
      tag = 'W';
      break;
    case wxLOG_Message:
      tag = 'M';
      break;
    case wxLOG_Info:
      tag = 'I';
      break;
    case wxLOG_Debug:
      tag = 'D';
      break;
    default:
      // Also takes levels not listed above, such as wxLOG_Status.
      tag = 'T';
      break;
  }
  m_records.push_back({tag, message.utf8_string()});
}

}  // namespace testing_support

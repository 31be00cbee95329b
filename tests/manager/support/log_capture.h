#pragma once

// The toolkit's log records a test caused, in order.
#include <wx/log.h>

#include <ostream>
#include <string>
#include <vector>

namespace testing_support {

struct LogRecord {
  char level;  // 'E' error, 'W' warning, 'M' message, 'I' info, 'D' debug, 'T' trace
  std::string text;
  bool operator==(const LogRecord& other) const { return level == other.level && text == other.text; }
};
void PrintTo(const LogRecord& record, std::ostream* out);

// Collects every record while it is the active log target; the previous
// target comes back when it goes.
class ScopedLogCapture : public wxLog {
 public:
  ScopedLogCapture();
  ~ScopedLogCapture() override;

  const std::vector<testing_support::LogRecord>& records() const { return m_records; }
  void clear() { m_records.clear(); }

 protected:
  void DoLogRecord(wxLogLevel level, const wxString& message, const wxLogRecordInfo& info) override;

 private:
  std::vector<testing_support::LogRecord> m_records;
  wxLog* m_previous;
};

}  // namespace testing_support

#pragma once

#include <wx/log.h>
#include <wx/longlong.h>
#include <wx/stream.h>

// The manager's only log target: every record becomes one line of the log
// file, "HH:MM:SS:<ms since the previous line> T:<thread id> <tag><message>",
// synced at once. Creating it makes it the active log target.
class LogToStream : public wxLogInterposer {
 public:
  explicit LogToStream(wxOutputStream* stream);  // takes ownership of the stream
  ~LogToStream() override;

  wxString Format(wxLogLevel level, const wxString& message, const wxLogRecordInfo& info) const;

 protected:
  void DoLogRecord(wxLogLevel level, const wxString& message, const wxLogRecordInfo& info) override;
  void DoLogTextAtLevel(wxLogLevel level, const wxString& text) override;
  void DoLogText(const wxString& text) override;

 private:
  wxOutputStream* m_stream;
  wxLongLong m_lastRecordMs;
};

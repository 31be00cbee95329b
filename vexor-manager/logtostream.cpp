#include "logtostream.h"

#include <wx/datetime.h>
#include <wx/txtstrm.h>
#include <wx/utils.h>

#include <cstdint>

namespace {

const char* levelTag(wxLogLevel level) {
  switch (level) {
    case wxLOG_Error:
      return "(E): ";
    case wxLOG_Warning:
      return "(W): ";
    case wxLOG_Message:
      return "(M): ";
    case wxLOG_Info:
      return "(I): ";
    case wxLOG_Debug:
      return "(D): ";
    case wxLOG_Trace:
      return "(T): ";
    default:
      return "";  // fatal error, status, progress, user levels
  }
}

}  // namespace

LogToStream::LogToStream(wxOutputStream* stream) : m_stream(stream), m_lastRecordMs(wxGetLocalTimeMillis()) {}

LogToStream::~LogToStream() {
  m_stream->Sync();
  m_stream->Close();
  delete m_stream;
}

wxString LogToStream::Format(wxLogLevel level, const wxString& message, const wxLogRecordInfo& info) const {
  const time_t seconds = static_cast<time_t>(info.timestampMS / 1000);
  wxString line = wxDateTime(seconds).Format("%H:%M:%S:");
  // Both counts are taken modulo 2^32, so a wrap of the clock's low bits
  // still gives the right difference.
  const uint32_t now = static_cast<uint32_t>(wxGetLocalTimeMillis().GetLo());
  const uint32_t elapsed = now - static_cast<uint32_t>(m_lastRecordMs.GetLo());
  line +=
      wxString::Format("%lu T:%lu ", static_cast<unsigned long>(elapsed), static_cast<unsigned long>(info.threadId));
  line += levelTag(level);
  line += message;
  return line;
}

void LogToStream::DoLogRecord(wxLogLevel level, const wxString& message, const wxLogRecordInfo& info) {
  DoLogTextAtLevel(level, Format(level, message, info));
  m_lastRecordMs = wxGetLocalTimeMillis();
}

void LogToStream::DoLogTextAtLevel(wxLogLevel, const wxString& text) { DoLogText(text); }

void LogToStream::DoLogText(const wxString& text) {
  // A write that fails (a full disk) must not log its failure into this
  // same file again, which would recurse without end.
  wxLogNull noRecordsOfTheWrite;
  wxTextOutputStream out(*m_stream, wxEOL_NATIVE);
  out.WriteString(text);
  out.WriteString("\n");
  m_stream->Sync();
}

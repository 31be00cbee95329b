/*
 * Wraps wxWidgets timing and file calls and adds byte copying and printf-style formatting. The
 * functions are independent of each other and share no state.
 */
#include "zymutil/util.h"

#include <wx/datetime.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/time.h>
#include <wx/utils.h>

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "zymutil/exceptions.h"

namespace zymutil {

void Util::sleep(unsigned int microseconds) { wxMicroSleep(microseconds); }

long long Util::getMillies() { return wxGetLocalTimeMillis().GetValue(); }

int Util::getUTCOffset() {
  const wxDateTime local = wxDateTime::Now();
  // ToTimezone shifts the clock reading, so the difference is the offset: at UTC+2, 14:00 becomes
  // 12:00 and the result is 7200.
  const wxDateTime shifted = local.ToTimezone(wxDateTime::UTC);
  return static_cast<int>((local - shifted).GetSeconds().ToLong());
}

CBuffer Util::stringToBuf(const std::string& text) {
  CBuffer buffer;
  // Empty text leaves the buffer without a block, because copyData stores null for zero bytes.
  buffer.copyData(text.data(), text.size());
  return buffer;
}

std::string Util::fmt(const char* format, ...) {
  std::vector<char> buffer(256);
  va_list args;
  va_start(args, format);
  for (;;) {
    // vsnprintf consumes its va_list: every attempt formats from a fresh copy.
    va_list attempt;
    va_copy(attempt, args);
    const int length = std::vsnprintf(buffer.data(), buffer.size(), format, attempt);
    va_end(attempt);
    if (length < 0) {
      va_end(args);
      throw Exception("text formatting failed");
    }
    // The returned length excludes the terminator, so 255 characters fit the first 256 bytes. A
    // 300-character result resizes the buffer to 301 and succeeds on the second pass.
    if (static_cast<size_t>(length) < buffer.size()) {
      va_end(args);
      return std::string(buffer.data(), static_cast<size_t>(length));
    }
    buffer.resize(static_cast<size_t>(length) + 1);
  }
}

void Util::replaceFileIfNewer(const wchar_t* source, const wchar_t* target) {
  const wxString sourcePath(source == nullptr ? L"" : source);
  const wxString targetPath(target == nullptr ? L"" : target);
  if (!wxFileName::FileExists(sourcePath)) {
    wxLogMessage("File %s does not exist", sourcePath);
    return;
  }
  if (wxFileName::FileExists(targetPath)) {
    const wxDateTime sourceTime = wxFileName(sourcePath).GetModificationTime();
    const wxDateTime targetTime = wxFileName(targetPath).GetModificationTime();
    // An existing target stays when the times are equal or either one cannot be read; only a
    // strictly older target is overwritten.
    if (!sourceTime.IsValid() || !targetTime.IsValid() || !targetTime.IsEarlierThan(sourceTime)) return;
  }
  if (!wxCopyFile(sourcePath, targetPath, true)) wxLogMessage("Failed to copy file");
}

}  // namespace zymutil

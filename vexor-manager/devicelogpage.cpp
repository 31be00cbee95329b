#include "devicelogpage.h"

#include <cctype>
#include <cstdio>
#include <sstream>

#include "htmltext.h"

namespace {

// "%Y%m%d%H%M%S" at the start of the line as "YYYY-MM-DDThh:mm:ss"; false
// when it is not a date and time.
bool bLogTime(const std::string& line, std::string& time) {
  if (line.size() < 14) return false;
  for (size_t i = 0; i < 14; ++i)
    if (!std::isdigit(static_cast<unsigned char>(line[i]))) return false;
  auto number = [&](size_t at, size_t digits) { return std::stoi(line.substr(at, digits)); };
  const int year = number(0, 4), month = number(4, 2), day = number(6, 2);
  const int hour = number(8, 2), minute = number(10, 2), second = number(12, 2);
  static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1] || (month == 2 && day == 29 && !leap)) return false;
  if (hour > 23 || minute > 59 || second > 60) return false;
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", year, month, day, hour, minute, second);
  time = text;
  return true;
}

// Device text as UTF-8, or byte for byte when it is not.
wxString DeviceText(const std::string& bytes) {
  wxString text = wxString::FromUTF8(bytes.data(), bytes.size());
  if (text.empty() && !bytes.empty()) text = wxString::From8BitData(bytes.data(), bytes.size());
  return text;
}

}  // namespace

wxString DeviceLogPage(const std::string& text) {
  // The text ends at its first NUL, as the device's C string does.
  std::istringstream lines(text.substr(0, text.find('\0')));
  wxString page;
  std::string line, time;
  while (lines.good() && !lines.eof() && std::getline(lines, line)) {
    if (line.empty()) continue;
    bLogTime(line, time);
    // Everything after the first ':' (the whole line when it has none).
    const std::string entry = line.substr(line.find(':') + 1);
    page += wxString::FromUTF8(time) + " " + EscapeHtml(DeviceText(entry)) + "<br>";
  }
  return page;
}

/*
 * Small helpers that build the manager's input and take apart its output for the shell tests:
 * preferences text, log lines, recorded request codes and a bare device answer.
 */
#include "shell_test_support.h"

#include <wx/datetime.h>

#include <sstream>

#include "proto_message.h"

namespace shell_testing {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Preferences(bool updateCheck, double days, const std::string& modulePath) {
  // Fractions of a day count: 6.9 days are about 596160 seconds, just short of a week's 604800.
  // What is left below a whole second is cut off.
  const wxDateTime last = wxDateTime::Now() - wxTimeSpan::Seconds(static_cast<wxLongLong>(days * 86400));
  std::string json = "{\"lastCheck\":\"" + std::string(last.Format("%Y-%m-%dT%H:%M:%S").utf8_str()) + "\",";
  json += "\"pkcs11_lib\":" + (modulePath.empty() ? std::string("null") : "\"" + modulePath + "\"") + ",";
  json += std::string("\"updatechk\":") + (updateCheck ? "true" : "false") + "}";
  return json;
}

std::vector<uint32_t> FunctionCodes(devsim::Simulator& simulator, const std::string& serial) {
  std::vector<uint32_t> codes;
  for (const devsim::Message& request : simulator.requests(serial)) codes.push_back(request.function());
  return codes;
}

std::vector<uint8_t> ResultOnly(CK_RV rv) { return devsim::ProtoWriter().varint(1, rv).data(); }

}  // namespace shell_testing

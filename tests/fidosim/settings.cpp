/*
 * Turns setting text into TSettings. A line and an environment variable both end in applyValue(),
 * so names and limits are the same for each; bare words become an EAction, which the caller has to
 * carry out. A value is checked before it is stored, so a refused one leaves the settings as they
 * were.
 */
#include "settings.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <sstream>

namespace fidosim {

namespace {

constexpr size_t kMaxKeys = 16;
// Must name what applyValue() knows: a setting missing here cannot come from the environment.
const char* const kNames[] = {"keys", "products", "protocol", "capabilities", "button", "status", "refuse-open"};

// The digit check keeps out signs and blanks, which strtoul would accept. Base 0 reads "0x0d" as
// 13.
bool number(const std::string& text, unsigned long maximum, unsigned long& value) {
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return false;
  char* pEnd = nullptr;
  value = std::strtoul(text.c_str(), &pEnd, 0);
  return *pEnd == '\0' && value <= maximum;
}

// Empty parts in the middle are kept, so that names stay in line with key indexes: "A||C" gives
// "A", "" and "C".
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::istringstream in(text);
  for (std::string part; std::getline(in, part, separator);) parts.push_back(part);
  return parts;
}

std::string trimmed(const std::string& text) {
  size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

bool applyValue(const std::string& name, const std::string& value, TSettings& settings) {
  unsigned long u = 0;
  if (name == "products") {
    settings.products = split(value, '|');
    return true;
  }
  bool bFlag = name == "button" || name == "refuse-open";
  // No maximum other than that of keys exceeds 0xFF, so the casts to uint8_t lose nothing.
  unsigned long maximum = name == "keys" ? kMaxKeys : bFlag ? 1 : 0xFF;
  if (!number(value, maximum, u)) return false;
  if (name == "keys")
    settings.keys = u;
  else if (name == "protocol")
    settings.u8Protocol = static_cast<uint8_t>(u);
  else if (name == "capabilities")
    settings.u8Capabilities = static_cast<uint8_t>(u);
  else if (name == "button")
    settings.inputs.bButtonPressed = u != 0;
  else if (name == "status")
    settings.inputs.iScriptedStatus = static_cast<int>(u);
  else if (name == "refuse-open")
    settings.bRefuseOpen = u != 0;
  else
    return false;
  return true;
}

}  // namespace

// Splits at the first '=', so a product name may contain one; " button = 1 " gives "button" and
// "1".
bool parseSettingLine(const std::string& line, TSettings& settings, EAction& action) {
  action = EAction::kNone;
  std::string text = trimmed(line);
  size_t equals = text.find('=');
  if (equals == std::string::npos) {
    if (text == "replug")
      action = EAction::kReplug;
    else if (text == "clear")
      action = EAction::kClear;
    return action != EAction::kNone;
  }
  return applyValue(trimmed(text.substr(0, equals)), trimmed(text.substr(equals + 1)), settings);
}

TSettings settingsFromEnvironment() {
  TSettings settings;
  for (const char* pName : kNames) {
    std::string variable = std::string("FIDOSIM_") + pName;
    // "refuse-open" becomes FIDOSIM_REFUSE_OPEN. The cast is needed because toupper is undefined
    // for negative char values.
    std::transform(variable.begin(), variable.end(), variable.begin(), [](char c) {
      return c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    });
    const char* pValue = std::getenv(variable.c_str());
    // The result is ignored: a bad value leaves the default.
    if (pValue != nullptr) applyValue(pName, pValue, settings);
  }
  return settings;
}

}  // namespace fidosim

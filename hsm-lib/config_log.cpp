// The configuration file "vexorconfig.json" and the module log.
#include <pthread.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <iomanip>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "context.h"
#include "paths.h"

namespace {

// log() drops messages whose level is below m_logLevel, so storing this number there silences
// every level under 1050.
constexpr int kLoggingDisabled = 1050;
constexpr size_t kPrintBufferSize = 2048;

// An unknown level gets an empty name rather than a null pointer, so its line can still be
// streamed.
const char* levelName(int level) {
  switch (level) {
    case calder::LOG_TRACE:
      return "TRACE";
    case calder::LOG_DEBUG:
      return "DEBUG";
    case calder::LOG_INFO:
      return "INFO";
    case calder::LOG_WARN:
      return "WARN";
    case calder::LOG_ERROR:
      return "ERROR";
    default:
      return "";
  }
}

// A JSON number as an int (a fraction cut off); false for anything else and
// for numbers outside the int range.
bool readInt(const nlohmann::json& object, const char* key, int& out) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_number()) return false;
  const double value = found->get<double>();
  // Written as a negated range test so that a NaN fails it too. The upper bound is exclusive at
  // INT_MAX + 1: 2147483647.5 passes and is cut to 2147483647, while 2147483648 is refused before
  // the cast, which would be undefined for it.
  if (!(value >= static_cast<double>(INT_MIN) && value < static_cast<double>(INT_MAX) + 1.0)) return false;
  out = static_cast<int>(value);
  return true;
}

// Nothing is converted: 1 or "true" counts as absent and leaves out as the caller preset it, which
// is how callers supply defaults.
bool readBool(const nlohmann::json& object, const char* key, bool& out) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_boolean()) return false;
  out = found->get<bool>();
  return true;
}

bool readString(const nlohmann::json& object, const char* key, std::string& out) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return false;
  out = found->get<std::string>();
  return true;
}

}  // namespace

// Runs inside the constructor, which CContext::i() calls under its call_once, so nothing reached
// from here may call i().
void CContext::vLoadConfig() {
  const char* name = "vexorconfig.json";
  std::ifstream file(getConfigPath(name) + name);
  if (!file.is_open()) {
    log(calder::LOG_INFO, std::string("Config file not found."));
    return;
  }
  vReadConfig(file);
}

// Settings are stored as they are read. A syntax error throws before the first of them and leaves
// every default, while a later exception keeps what was already stored.
void CContext::vReadConfig(std::istream& file) {
  try {
    const nlohmann::json config = nlohmann::json::parse(file);

    // Logging comes first so that messages about the later sections already follow the configured
    // level and outputs.
    auto logging = config.find("logging");
    if (logging != config.end() && logging->is_object()) {
      bool enabled = true;
      // Only an explicit false disables logging, and then the other logging keys are not read.
      if (readBool(*logging, "enabled", enabled) && !enabled) {
        m_logLevel = kLoggingDisabled;
      } else {
        readInt(*logging, "loglevel", m_logLevel);
        if (readString(*logging, "logfile", m_logPath)) {
          m_logFile.bOpen(m_logPath);
        }
        bool console = false;
        readBool(*logging, "logconsole", console);
        m_logConsole = console;
      }
    }

    auto transport = config.find("transport");
    if (transport != config.end() && transport->is_object()) {
      // Left unset because it is read only after readInt has succeeded. JSON has no hexadecimal
      // literals, so a vid of 0x0483 is written as 1155.
      int number;
      if (readInt(*transport, "vid", number)) m_vid = static_cast<unsigned short>(number);
      if (readInt(*transport, "pid", number)) m_pid = static_cast<unsigned short>(number);
      if (readInt(*transport, "usagePage", number)) m_usagePage = static_cast<unsigned short>(number);
      vReadDaemonEntry(*transport);
    }

    // Below 1 ms a time-out would mean "wait for ever" over TLS and "do not
    // wait at all" over USB; neither is a usable setting.
    vReadTimeout(config, "timeout", m_timeout);
    vReadTimeout(config, "keytimeout", m_keyTimeout);
  } catch (const std::exception& e) {
    log(calder::LOG_WARN, std::string("Failed to parse config"));
    // The std::string picks the overload that prints text as it stands; a plain const char* would
    // be taken as a format, and a % in the parser's message as a conversion.
    log(calder::LOG_DEBUG, std::string(e.what()));
  }
}

void CContext::vReadTimeout(const nlohmann::json& config, const char* key, int& setting) {
  auto found = config.find(key);
  // An absent or non-numeric entry keeps the setting silently; only a number that cannot be used
  // is warned about. Fractions are cut first, so 1.9 gives 1 ms and 0.9 is refused as 0.
  if (found == config.end() || !found->is_number()) return;
  int value;
  if (readInt(config, key, value) && value >= 1) {
    setting = value;
    return;
  }
  log(calder::LOG_WARN, "\"%s\" below 1 ms or out of range is not used; %d ms apply", key, setting);
}

// The networked daemon: "address", "port" and "cacertbundle" together, or
// none of them. An entry that cannot be used leaves the module on USB, says
// so, and does not keep the rest of the file from being read.
void CContext::vReadDaemonEntry(const nlohmann::json& transport) {
  if (!transport.contains("address") && !transport.contains("port")) return;
  std::string address;
  std::string caBundle;
  int port = 0;
  std::string problem;
  if (!readString(transport, "address", address)) {
    problem = "\"address\" missing or not a string";
  } else if (!readInt(transport, "port", port)) {
    problem = "\"port\" missing or not a number";
  } else if (port < 1 || port > 65535) {
    // Anything else would wrap round to another port.
    problem = "\"port\" " + std::to_string(port) + " is not a TCP port";
  } else if (!readString(transport, "cacertbundle", caBundle)) {
    // Required with an address: a daemon is never reached unverified.
    problem = "\"cacertbundle\" missing or not a string";
  }
  if (!problem.empty()) {
    log(calder::LOG_WARN, std::string("Failed to parse config"));
    log(calder::LOG_WARN, "The network daemon entry is unusable (%s); USB devices are used", problem.c_str());
    return;
  }
  // Members change only after every check has passed, so a refused entry leaves no half-made
  // network setup.
  m_port = port;
  m_address = address;
  m_caBundle = caBundle;
  m_network = true;
  log(calder::LOG_INFO, std::string("Connecting to IP transport."));
  // Lister and factory change as a pair, replacing the USB pair that the constructor's initialiser
  // list set before the file was read.
  m_deviceLister = listTCPDeviceIds;
  m_transportFactory = pTCPTransportCreator;
}

void CContext::log(int level, const std::string& message) {
  if (level < m_logLevel) return;
  // The steady clock keeps elapsed times from jumping when the system time is changed.
  const double elapsed =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - m_start).count() / 1e9;
  std::ostringstream line;
  line << std::fixed << std::setprecision(2) << elapsed << " t:" << reinterpret_cast<void*>(pthread_self()) << ' '
       << levelName(level) << " : " << message << '\n';
  const std::string text = line.str();
  std::lock_guard<std::mutex> output(m_logOutput);
  if (m_logConsole) std::cout << text << std::flush;
  m_logFile.vWrite(text);
}

void CContext::log(int level, const char* format, ...) {
  char buffer[kPrintBufferSize];
  va_list args;
  va_start(args, format);
  const int length = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  // vsnprintf returns the length the whole text needs, so 2048 or more means it was cut; 2047
  // characters is the longest message that goes out. A failed or empty result takes this path too,
  // and the replacement is logged as an error whatever level was asked for.
  if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer) {
    log(calder::LOG_ERROR, std::string("log printbuf too small."));
    return;
  }
  log(level, std::string(buffer, static_cast<size_t>(length)));
}

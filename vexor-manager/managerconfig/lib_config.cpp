#include "managerconfig/lib_config.h"

#include <cerrno>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "managerconfig/replacement_file.h"
#include "paths.h"
#include "regular_file.h"

using nlohmann::json;

namespace {

// A configuration file is a few hundred bytes.
constexpr uint64_t kMaxConfigFileSize = 1024 * 1024;

std::string configPath() {
  std::string home;
  getHomeDir(home);
  const std::string directory = home + ".vexor";
  // A directory that cannot be made shows up as a failed save.
  if (!DirExists(directory.c_str())) MakeDir(directory.c_str());
  return directory + separatorChar() + "vexorconfig.json";
}

// A JSON number as an int, a fraction cut off; false for anything else,
// numbers outside int's range included.
bool bPortNumber(const json& value, int& port) {
  constexpr int kMin = std::numeric_limits<int>::min();
  constexpr int kMax = std::numeric_limits<int>::max();
  if (value.is_number_unsigned()) {
    const auto number = value.get<json::number_unsigned_t>();
    if (number > static_cast<json::number_unsigned_t>(kMax)) return false;
    port = static_cast<int>(number);
    return true;
  }
  if (value.is_number_integer()) {
    const auto number = value.get<json::number_integer_t>();
    if (number < kMin || number > kMax) return false;
    port = static_cast<int>(number);
    return true;
  }
  if (value.is_number_float()) {
    const double number = std::trunc(value.get<double>());
    if (!(number >= kMin && number <= kMax)) return false;
    port = static_cast<int>(number);
    return true;
  }
  return false;
}

}  // namespace

CLibConfig::CLibConfig(calder::ILogTarget* log) : CLibConfig(log, configPath()) {}

CLibConfig::CLibConfig(calder::ILogTarget* log, std::string path) : m_log(log), m_path(std::move(path)) {}

void CLibConfig::LoadConfig() {
  m_unreadable = false;
  std::vector<unsigned char> text;
  calder::TFileProblem problem;
  if (!calder::bReadRegularFile(m_path, kMaxConfigFileSize, text, problem)) {
    // No file yet (or not even its directory): a save makes one if it can.
    if (problem.status == calder::EFileRead::CANNOT_OPEN && (problem.error == ENOENT || problem.error == ENOTDIR))
      return;
    m_unreadable = true;
    m_log->log(calder::LOG_ERROR, calder::fileProblemText(m_path, problem, kMaxConfigFileSize));
    m_log->log(calder::LOG_ERROR, "Failed to parse lib config");
    return;
  }
  json document = json::parse(text.begin(), text.end(), nullptr, false);
  m_unreadable = document.is_discarded() || !document.is_object();
  if (m_unreadable) {
    m_log->log(calder::LOG_ERROR, "Failed to parse lib config");
    return;
  }
  m_document = std::move(document);
  try {
    const auto transport = m_document.find("transport");
    if (transport == m_document.end() || !transport->is_object()) {
      m_port = -1;
      m_address.clear();
      m_caFile.clear();
      return;
    }
    const auto address = transport->find("address");
    const auto port = transport->find("port");
    int iPort = 0;
    if (address == transport->end() || !address->is_string() || port == transport->end() || !bPortNumber(*port, iPort))
      return;
    m_port = iPort;
    m_address = address->get<std::string>();
    // With an address and a port the CA file is required, as the module requires it.
    const auto caFile = transport->find("cacertbundle");
    if (caFile == transport->end() || !caFile->is_string()) throw std::runtime_error("no CA file");
    m_caFile = caFile->get<std::string>();
  } catch (const std::exception&) {
    m_log->log(calder::LOG_ERROR, "Failed to parse lib config");
  }
}

void CLibConfig::vReplaceUnreadable() {
  m_unreadable = false;
  m_document = nullptr;
}

bool CLibConfig::SaveConfig() {
  CReplacementFile file(m_path);
  if (!file.isOpen()) return false;
  try {
    if (m_unreadable) throw std::runtime_error("unreadable file kept");
    // No file read yet: a fresh object rather than a bare null.
    json document = m_document.is_null() ? json::object() : m_document;
    if (!document.is_object()) throw std::runtime_error("not an object");
    if (!m_address.empty()) {
      json& transport = document["transport"];
      if (!transport.is_null() && !transport.is_object()) throw std::runtime_error("transport not an object");
      transport["port"] = m_port;
      transport["address"] = m_address;
      transport["cacertbundle"] = m_caFile;
    } else {
      // Only the daemon's settings go: USB filters and the like stay.
      const auto transport = document.find("transport");
      if (transport != document.end() && transport->is_object())
        for (const char* key : {"address", "port", "cacertbundle"}) transport->erase(key);
    }
    if (!file.bCommit(document.dump(4) + "\n")) throw std::runtime_error("not written");
    m_document = std::move(document);
    return true;
  } catch (const std::exception&) {
    m_log->log(calder::LOG_ERROR, "Failed to save lib config");
    return false;
  }
}

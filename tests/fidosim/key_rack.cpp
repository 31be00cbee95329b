/*
 * Holds the settings, authenticators and counters that the whole process shares. Changes come in
 * through control(), called directly or by pollControlFile() for each line of the file; key()
 * makes authenticators on demand, and count() rewrites the counters file. Apart from lock() no
 * method takes the mutex, and it is not recursive, so a caller locks once and holds it across
 * related calls.
 */
#include "key_rack.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace fidosim {

namespace {

const char* environmentPath(const char* pVariable) {
  const char* pPath = std::getenv(pVariable);
  return pPath != nullptr && *pPath != '\0' ? pPath : nullptr;
}

// A file replaced by renaming has a new inode, so it counts as changed even at equal size and
// time.
bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_ino == b.st_ino && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

}  // namespace

CKeyRack& CKeyRack::instance() {
  static CKeyRack rack;
  return rack;
}

CKeyRack::CKeyRack() : m_settings(settingsFromEnvironment()) {}

std::unique_lock<std::mutex> CKeyRack::lock() { return std::unique_lock<std::mutex>(m_mutex); }

void CKeyRack::pollControlFile() {
  const char* pPath = environmentPath("FIDOSIM_CONTROL");
  struct stat stamp {};
  if (pPath == nullptr || ::stat(pPath, &stamp) != 0 || sameFile(stamp, m_controlStamp)) return;
  // Stored before reading, so that a write during the read is noticed at the next poll.
  m_controlStamp = stamp;
  std::ifstream in(pPath);
  for (std::string line; std::getline(in, line);) {
    if (line.find_first_not_of(" \t\r") != std::string::npos && line[0] != '#') control(line);
  }
}

bool CKeyRack::control(const std::string& line) {
  EAction action;
  if (!parseSettingLine(line, m_settings, action)) return false;
  if (action == EAction::kReplug) {
    for (auto& pKey : m_keys) {
      if (pKey) pKey->powerCycle();
    }
  } else if (action == EAction::kClear) {
    // The control file's stamp stays, so its lines are not applied again until it changes.
    m_settings = settingsFromEnvironment();
    m_keys.clear();
    m_counters = {};
    writeCounters();
  }
  return true;
}

std::string CKeyRack::product(size_t key) const {
  // With "A||C" key 1 has an empty name and gets the default.
  if (key < m_settings.products.size() && !m_settings.products[key].empty()) return m_settings.products[key];
  return "Calderix FIDO2 Key";
}

CAuthenticator* CKeyRack::key(size_t key) {
  if (key >= m_settings.keys) return nullptr;
  // Using key 2 first leaves empty slots for 0 and 1, hence the null check in control().
  if (m_keys.size() <= key) m_keys.resize(key + 1);
  if (!m_keys[key]) m_keys[key] = std::make_unique<CAuthenticator>();
  return m_keys[key].get();
}

void CKeyRack::count(ECounter counter) {
  unsigned& value = counter == ECounter::kOpen    ? m_counters.opens
                    : counter == ECounter::kClose ? m_counters.closes
                                                  : m_counters.commands;
  ++value;
  writeCounters();
}

void CKeyRack::writeCounters() const {
  const char* pPath = environmentPath("FIDOSIM_COUNTERS");
  if (pPath == nullptr) return;
  // Written aside and renamed, so that a reader never sees half a line.
  std::string partial = std::string(pPath) + ".partial";
  {
    std::ofstream out(partial, std::ios::trunc);
    out << "opens=" << m_counters.opens << " closes=" << m_counters.closes << " commands=" << m_counters.commands
        << "\n";
  }
  std::rename(partial.c_str(), pPath);
}

}  // namespace fidosim

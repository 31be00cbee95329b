// The simulated keys of the process, their settings and counters, and the
// control file and counters file that reach them from other processes. One
// lock guards it all: take lock() around every use.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "authenticator.h"
#include "fidosim.h"
#include "settings.h"

namespace fidosim {

class CKeyRack {
 public:
  static CKeyRack& instance();
  std::unique_lock<std::mutex> lock();

  // Takes the control file's lines when it changed since the last look.
  void pollControlFile();
  bool control(const std::string& line);

  TSettings& settings() { return m_settings; }
  size_t attachedKeys() const { return m_settings.keys; }
  std::string product(size_t key) const;
  // The key's authenticator; nullptr when it is not attached.
  CAuthenticator* key(size_t key);

  enum class ECounter { kOpen, kClose, kCommand };
  void count(ECounter counter);
  fidosim_counters_t counters() const { return m_counters; }

 private:
  CKeyRack();
  void writeCounters() const;

  std::mutex m_mutex;
  TSettings m_settings;
  std::vector<std::unique_ptr<CAuthenticator>> m_keys;  // made when first used, kept when unplugged
  fidosim_counters_t m_counters{};
  struct stat m_controlStamp {};
};

}  // namespace fidosim

// The manager's preferences file: loaded from the fuzzed contents, saved,
// and loaded again, which must give the same preferences.
#include <wx/init.h>
#include <wx/log.h>

#include <cstdint>
#include <string>

#include "managerconfig/config.h"
#include "scratch_file.h"

struct ConfigTestAccess {
  static CConfig at(const std::string& path) { return CConfig(path); }
};

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  wxInitialize();
  wxLog::EnableLogging(false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const ScratchFile file("vexor_manager.json");
  const std::string& path = file.path();
  file.write(data, size);

  CConfig config = ConfigTestAccess::at(path);
  config.LoadConfig();
  config.SaveConfig();

  CConfig again = ConfigTestAccess::at(path);
  again.LoadConfig();
  if (again.m_modulePath != config.m_modulePath || again.m_updateCheck != config.m_updateCheck) __builtin_trap();
  return 0;
}

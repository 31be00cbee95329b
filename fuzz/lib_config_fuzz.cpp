// The module configuration as the manager edits it: loaded from the fuzzed
// contents, saved with the settings read, and loaded again, which must give
// the same settings.
#include <cstdint>
#include <string>

#include "managerconfig/lib_config.h"
#include "scratch_file.h"

namespace {

class SilentTarget final : public calder::ILogTarget {
 public:
  void log(int, const std::string&) override {}
  void log(int, const char*, ...) override {}
};

}  // namespace

struct ConfigTestAccess {
  static CLibConfig at(calder::ILogTarget* log, const std::string& path) { return CLibConfig(log, path); }
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const ScratchFile file("vexorconfig.json");
  const std::string& path = file.path();
  static SilentTarget log;
  file.write(data, size);

  CLibConfig config = ConfigTestAccess::at(&log, path);
  config.LoadConfig();
  if (!config.SaveConfig()) return 0;

  CLibConfig again = ConfigTestAccess::at(&log, path);
  again.LoadConfig();
  if (again.m_address != config.m_address || again.m_caFile != config.m_caFile ||
      (!config.m_address.empty() && again.m_port != config.m_port))
    __builtin_trap();
  return 0;
}

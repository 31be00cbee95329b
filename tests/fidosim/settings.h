// The test settings of the simulated keys and their "name=value" lines
// (listed in fidosim.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "authenticator.h"

namespace fidosim {

struct TSettings {
  size_t keys = 0;
  std::vector<std::string> products;
  uint8_t u8Protocol = 2;
  uint8_t u8Capabilities = 0x05;  // wink and CBOR
  bool bRefuseOpen = false;
  TKeyInputs inputs;
};

enum class EAction { kNone, kReplug, kClear };

// Applies one setting line, or names the action of a bare word; false (and
// nothing changed) for anything else.
bool parseSettingLine(const std::string& line, TSettings& settings, EAction& action);

// The defaults with the FIDOSIM_* environment variables applied.
TSettings settingsFromEnvironment();

}  // namespace fidosim

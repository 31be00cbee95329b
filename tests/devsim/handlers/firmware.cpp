// Simulator-only: installs a firmware version, as an update ends, and
// restarts the device with it.
#include <algorithm>

#include "handler_api.h"

namespace devsim {
namespace {

// Sets the simulated version and asks for a restart. Both version parts and the offline time are
// read before the device is touched, so a part of 256, which throws, changes nothing.
uint8_t versionPart(const Request& request, uint32_t tag) {
  CK_ULONG value = request.ulong(tag);
  if (value > 0xFF) throw BadRequest("a firmware version part is one byte");
  return static_cast<uint8_t>(value);
}

void setFirmware(DeviceState& device, const Request& request, Reply& reply) {
  const uint8_t major = versionPart(request, simfw::kMajor);
  const uint8_t minor = versionPart(request, simfw::kMinor);
  // A missing time counts as 0; one above kMaxOfflineMs is cut to it rather than refused.
  const CK_ULONG offlineMs =
      std::min<CK_ULONG>(request.optionalUlong(simfw::kOfflineMs).value_or(0), simfw::kMaxOfflineMs);
  device.setFirmware(major, minor);
  device.requestRestart(static_cast<int>(offlineMs));
  device.log("firmware " + std::to_string(major) + "." + std::to_string(minor) + " installed, restarting");
  reply.rv(CKR_OK);
}

const HandlerRegistrar registrar({{FN_SIM_SET_FIRMWARE, setFirmware, "FN_SIM_SET_FIRMWARE"}});

}  // namespace
}  // namespace devsim

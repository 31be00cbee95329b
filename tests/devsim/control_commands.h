// The control interface: one command per line, one JSON line back, always
// with "ok" (true, or false with "error"). A <device> is the device's name
// (its serial unless its description names it), written bare or as a JSON string.
//
//   ping
//   list                                  devices with their specs, paths and plug state
//   pins                                  the default user and SO PINs
//   plug <spec JSON>                      adds a device; a known name is plugged back unchanged
//   replug <device>                       plugs an unplugged device back with its state
//   unplug <device>                       also drops its open connections
//   button <device> pressed|released
//   delay <device> <function> <ms>        delays every answer to that code; 0 ends it
//   fault <device> <kind> [count [ms]]    no-answer, late-answer, disconnect, garbage,
//                                         missing-rv, overlong-field, split-reply, short-random
//   answer-raw <device> <hex> [<hex>...]  the next request is answered with these reports
//   requests <device>                     {"requests":[hex of each decoded request message]}
//   reports <device>                      {"reports":[hex of each report as the host wrote it]}
//   clear <device>                        empties both logs
//   log <device>                          {"lines":[the device's own log]}
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "device_registry.h"

namespace devsim {

nlohmann::json executeControlCommand(DeviceRegistry& devices, const std::string& line);

}  // namespace devsim

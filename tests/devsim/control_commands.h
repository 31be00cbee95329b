// The control interface: one command per line, one JSON line back, always
// with "ok" (true, or false with "error"). A <device> is the device's name
// (its serial unless its description names it), written bare or as a JSON string.
//
//   ping
//   list                                  devices with their descriptions, paths and plug state
//   pins                                  the default user and SO PINs
//   plug <description JSON>               adds a device; a known name is plugged back unchanged.
//                                         The description's "path" puts it at that HID path (one that
//                                         an unplugged device left, as hidraw numbers are reused)
//   replug <device> [path]                plugs an unplugged device back with its state, under
//                                         another HID path when one is given
//   unplug <device>                       also drops its open connections
//   button <device> pressed|released
//   delay <device> <function> <ms>        delays every answer to that code; 0 ends it (and
//                                         sends an answer held back now)
//   fault <device> <kind> [count [ms]]    no-answer, late-answer, disconnect, garbage,
//                                         missing-rv, overlong-field, split-reply, short-random;
//                                         and a hostile device's: answer-twice, restart-reply,
//                                         drip-reply, other-channel (ms: their pace),
//                                         answer-twice-apart (ms: the copy's delay, default 5)
//   fault-to <device> <function> <kind> [count [ms]]   the same for requests with that
//                                         function code only; the others are answered as usual
//   idle <device>                         returns once the device is done with the request it
//                                         serves (a late, split or dripped answer is out)
//   connections <device> drip-handshake <ms>   the next connection's set-up (TLS handshake,
//                                         U2FHID channel probe) is dripped at that pace
//   connections <device> hold|release     (networked daemon) new connections are neither
//                                         accepted nor let through, or are again
//   answer-raw <device> <hex> [<hex>...]  the next request is answered with these reports
//   answer <device> <hex> [<hex>...]      the next requests are answered with these reply
//                                         messages, one each in order, framed as usual
//   answer-to <device> <function> <hex>...   the same for the next requests with that function
//                                         code only; the others are answered as usual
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

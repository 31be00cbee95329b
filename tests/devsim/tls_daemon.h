// Setting up the networked daemon from the command line: its device, its
// certificate, and the module configuration that points at it.
#pragma once

#include <memory>

#include "device_registry.h"
#include "options.h"
#include "tls_endpoint.h"

namespace devsim {

// Serves the first device (adding one when there is none), with the given
// certificate or one made for "localhost" by a fresh CA in <config dir>/tls,
// and writes <config dir>/vexorconfig.json. The endpoint is started.
std::unique_ptr<TlsEndpoint> startTlsDaemon(const Options& options, DeviceRegistry& devices);

}  // namespace devsim

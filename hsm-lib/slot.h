#pragma once

#include <memory>
#include <mutex>

#include "transport.h"

// One slot: the transport of its device, and its use. A transport serves
// one exchange at a time, whatever locking the application asked for:
// whatever touches it (an exchange, an open, a reset) holds `inUse`, so
// that no thread, the end of the process included, reads another's answer
// or closes the connection under it.
struct TSlot {
  explicit TSlot(calder::CTransport* made) : transport(made) {}
  std::unique_ptr<calder::CTransport> transport;
  std::timed_mutex inUse;
};

#pragma once

#include <memory>

#include "slot_facts.h"
#include "slot_lock.h"
#include "transport.h"

// One slot: the transport of its device, its use, and what was last seen
// of the device. A transport serves one exchange at a time, whatever
// locking the application asked for: whatever touches it (an exchange, an
// open, a reset) holds `inUse`, so that no thread, the end of the process
// included, reads another's answer or closes the connection under it.
// Whoever holds it refreshes `facts` after opening the transport or ending
// an exchange.
struct TSlot {
  explicit TSlot(calder::CTransport* made) : transport(made) {}
  std::unique_ptr<calder::CTransport> transport;
  CSlotLock inUse;
  CSlotFacts facts;
};

#pragma once

#include <mutex>
#include <string>

// What the opens and exchanges of a slot's transport told of its device:
// whether it was reached (by an answer or an open; only an open that fails
// says it was not), and the product name it was opened by. Kept apart
// from the transport, under a lock of its own held only to copy them, so
// that the calls that answer from them (C_GetSlotInfo, C_GetMechanismInfo)
// need not wait for another thread's exchange, however long the device
// takes. Written by whoever holds the slot's lock.
struct TSlotFacts {
  bool bKnown = false;  // nothing was opened yet
  bool bReached = false;
  std::string productName;
};

class CSlotFacts {
 public:
  void vSet(TSlotFacts facts) {
    std::lock_guard<std::mutex> guard(m_guard);
    m_facts = std::move(facts);
  }
  TSlotFacts get() const {
    std::lock_guard<std::mutex> guard(m_guard);
    return m_facts;
  }

 private:
  mutable std::mutex m_guard;
  TSlotFacts m_facts;
};

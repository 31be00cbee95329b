#pragma once

#include <mutex>

#include "context.h"
#include "slot.h"

// The exchange locks that C_Initialize enabled (port lock, application
// mutex), held for as long as the object lives.
class ExchangeLocks {
 public:
  explicit ExchangeLocks(CContext& context) : m_context(context) { m_context.bLockMutex(); }
  ~ExchangeLocks() { m_context.vUnlockMutex(); }
  ExchangeLocks(const ExchangeLocks&) = delete;
  ExchangeLocks& operator=(const ExchangeLocks&) = delete;

 private:
  CContext& m_context;
};

// A slot's transport, held for what touches it outside an exchange (opening
// it, reading what an open set, resetting it): the exchange locks, then the
// slot's own use, waited for.
class SlotUse {
 public:
  SlotUse(CContext& context, TSlot& slot) : m_locks(context), m_use(slot.inUse) {}

 private:
  ExchangeLocks m_locks;
  std::lock_guard<CSlotLock> m_use;
};

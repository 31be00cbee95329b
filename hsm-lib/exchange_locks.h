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

// The exchange locks when they are free now, held for as long as the
// object lives.
class TriedExchangeLocks {
 public:
  explicit TriedExchangeLocks(CContext& context) : m_context(context), m_held(context.bTryLockMutex()) {}
  ~TriedExchangeLocks() {
    if (m_held) m_context.vUnlockMutex();
  }
  TriedExchangeLocks(const TriedExchangeLocks&) = delete;
  TriedExchangeLocks& operator=(const TriedExchangeLocks&) = delete;
  bool held() const { return m_held; }

 private:
  CContext& m_context;
  bool m_held;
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

#pragma once

#include "context.h"

// The exchange locks that C_Initialize enabled (port lock, application
// mutex), held for as long as the object lives. For what touches a
// transport outside an exchange, which other threads' exchanges may be using.
class ExchangeLocks {
 public:
  explicit ExchangeLocks(CContext& context) : m_context(context) { m_context.bLockMutex(); }
  ~ExchangeLocks() { m_context.vUnlockMutex(); }
  ExchangeLocks(const ExchangeLocks&) = delete;
  ExchangeLocks& operator=(const ExchangeLocks&) = delete;

 private:
  CContext& m_context;
};

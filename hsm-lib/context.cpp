// Creation of the process-wide context and its small accessors.
#include "context.h"

CContext* CContext::s_context = nullptr;
std::mutex CContext::s_internal_mutex;
std::mutex CContext::s_port_mutex;

CContext::CContext()
    : m_transportFactory(pHIDTransportCreator),
      m_deviceLister(listHIDDeviceIds),
      m_start(std::chrono::steady_clock::now()) {
  vLoadConfig();
  vWatchForks();
  log(calder::LOG_DEBUG, std::string("New Instance"));
}

CContext::~CContext() {
  // A forked child's copy of its parent's connections must not say goodbye
  // on them as they are destroyed.
  if (bInheritedByFork()) vLetGoOfParentsState();
}

// Made once, without the internal mutex: calls that need neither the tables
// nor a device (C_GetInfo, C_GetSlotInfo, ...) must not wait behind another
// thread's exchange with a slow device.
CContext* CContext::i() {
  static std::once_flag created;
  std::call_once(created, [] { s_context = new CContext(); });
  return s_context;
}

bool CContext::bFreeIfUninitialized() {
  // Also run at the end of the process: a thread still in a call there must
  // not hold it up, and keeps the context.
  std::unique_lock<std::mutex> lock(s_internal_mutex, std::try_to_lock);
  if (!lock.owns_lock()) return false;
  if (s_context == nullptr) return true;
  if (s_context->m_initialized) return false;
  delete s_context;
  s_context = nullptr;
  return true;
}

bool CContext::isInitialized() { return m_initialized; }

int CContext::getLogLevel() { return m_logLevel; }

void CContext::setLogLevel(int level) { m_logLevel = level; }

TSlot* CContext::slotEntry(int slot) {
  auto found = m_slots.find(slot);
  return found == m_slots.end() ? nullptr : found->second.get();
}

calder::CTransport* CContext::transportOf(int slot) {
  TSlot* entry = slotEntry(slot);
  return entry != nullptr ? entry->transport.get() : nullptr;
}

// A forked child is a new application (prefork servers load the module in
// the parent and fork their workers from it). It inherits a copy of the
// parent's context: slots whose connections and device locks are the
// parent's, the parent's session handles, and locks that a thread of the
// parent may have held at the fork. None of it is the child's. Until its own
// C_Initialize the module is not initialised for it; that C_Initialize
// starts from nothing; and nothing the child does (C_Finalize,
// C_CloseAllSessions, its end) reaches the parent's sessions or connections.
#include <pthread.h>
#include <unistd.h>

#include <mutex>
#include <new>

#include "context.h"
#include "inherited_slot.h"

void CContext::vWatchForks() {
  // A handler registered by a module file is dropped when the file is
  // unloaded.
  static std::once_flag registered;
  std::call_once(registered, [] { pthread_atfork(nullptr, nullptr, vRenewInForkedChild); });
}

void CContext::vRenewLocks() {
  // Made anew in place, never unlocked: a lock that a thread of the parent
  // held stays held in the child's copy, with no thread left to release it.
  new (&s_internal_mutex) std::mutex();
  new (&s_port_mutex) std::mutex();
  CContext* context = s_context;
  if (context == nullptr) return;
  new (&context->m_sessionTable) std::mutex();
  new (&context->m_logOutput) std::mutex();
  context->m_exchangeLockUsers.store(0);
  context->m_triedLocksHolder.store(std::thread::id());
}

void CContext::vRenewInForkedChild() {
  vRenewLocks();
  if (s_context != nullptr) s_context->m_initialized = false;
}

bool CContext::bInheritedByFork() const { return m_initPid != 0 && m_initPid != getpid(); }

void CContext::vLetGoOfParentsState() {
  // Still initialised: no fork handler ran in this child (one made by
  // _Fork or clone), and its locks are as the fork left them.
  if (m_initialized) vRenewLocks();
  const size_t slots = m_slots.size();
  size_t sessions;
  {
    std::lock_guard<std::mutex> table(m_sessionTable);
    sessions = m_sessions.size();
    m_sessions.clear();
    // The parent's login is the parent's: the child's C_Logout must not end it.
    m_ownLogins.clear();
  }
  for (auto& slot : m_slots) vLetGoOfInheritedSlot(std::move(slot.second));
  m_slots.clear();
  m_hidDevices.reset();
  m_initialized = false;
  // The parent's application mutex is the parent's to destroy.
  m_appLocking = false;
  m_osLocking = false;
  m_appMutex = nullptr;
  m_initPid = 0;
  if (slots > 0 || sessions > 0)
    log(calder::LOG_DEBUG, "forked child: the parent's %zu devices and %zu sessions are let go, untouched", slots,
        sessions);
}

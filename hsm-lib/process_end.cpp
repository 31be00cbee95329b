// The end of the process that initialised the module, without C_Finalize
// (exit, a return from main), or the module file unloaded while still
// initialised. Logins live on the device and end with the last session that
// holds them, so the sessions that this process opened are closed, each by
// its handle, as C_CloseSession does. Other programs' sessions on the same
// device stay open: nothing like C_Finalize's C_CloseAllSessions is sent.
// A killed process gets no say; its sessions stay until a C_Finalize or a
// reset closes them on the device.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <algorithm>
#include <thread>
#include <vector>

#include "context.h"
#include "request.h"

namespace {

// The most that closing the sessions adds to the end of the process, so
// that a device that is silent or gone holds it up only briefly.
constexpr int kEndBudgetMs = 3000;

void vCloseAtExit() { CContext::vCloseOwnSessionsAtEnd(); }

}  // namespace

void CContext::vArrangeClosingAtEnd() {
  // Registered once, after the first C_Initialize: an exit handler runs
  // before the destructors of the statics made before it (the module's,
  // the runtime's), which the exchanges still need. Registered from this
  // file, it also runs when the module file is unloaded.
  static std::once_flag registered;
  std::call_once(registered, [] { std::atexit(vCloseAtExit); });
}

void CContext::vCloseOwnSessionsAtEnd() {
  CContext* context = s_context;
  if (context == nullptr || !context->m_initialized) return;
  // A forked child that ends leaves its parent's sessions alone.
  if (getpid() != context->m_initPid) return;
  // Once: at exit both the exit handler and the unload run.
  if (context->m_endHandled.exchange(true)) return;
  const int budget = context->m_timeout < kEndBudgetMs ? context->m_timeout : kEndBudgetMs;
  context->vCloseOwnSessions(calder::deadlineIn(budget));
}

void CContext::vCloseOwnSessions(calder::TDeadline deadline) {
  // Only tried, never waited for beyond the deadline: another thread may be
  // in the middle of a call, for as long as its device takes.
  std::unique_lock<std::mutex> lock(s_internal_mutex, std::defer_lock);
  if (!calder::bTryUntil([&lock] { return lock.try_lock(); }, deadline) || !bTryLockMutexBy(deadline)) {
    log(calder::LOG_WARN, std::string("sessions left open at the end: another thread is in a call"));
    return;
  }
  std::vector<int> slots;
  {
    std::lock_guard<std::mutex> table(m_sessionTable);
    for (const auto& session : m_sessions)
      if (std::find(slots.begin(), slots.end(), session.second.slot) == slots.end())
        slots.push_back(session.second.slot);
  }
  if (!slots.empty()) log(calder::LOG_DEBUG, "closing this process's sessions on %zu devices at its end", slots.size());
  // Each device has its share of the time left, so that a silent one, or
  // one that another thread is still talking to, costs only its own
  // sessions; what a quick device leaves over goes to the devices after it.
  for (size_t i = 0; i < slots.size(); ++i) {
    const auto left = deadline - std::chrono::steady_clock::now();
    const calder::TDeadline share = std::chrono::steady_clock::now() + left / static_cast<long>(slots.size() - i);
    rvCloseSessions(slots[i], sessionsOf(slots[i]), &share);
  }
  vUnlockTriedMutex();
}

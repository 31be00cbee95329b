#include "slot_lock.h"

void CSlotLock::lock() {
  std::unique_lock<std::mutex> guard(m_guard);
  m_released.wait(guard, [this] { return !m_held; });
  m_held = true;
}

bool CSlotLock::try_lock() {
  std::lock_guard<std::mutex> guard(m_guard);
  if (m_held) return false;
  m_held = true;
  return true;
}

bool CSlotLock::try_lock_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> guard(m_guard);
  if (!m_released.wait_until(guard, deadline, [this] { return !m_held; })) return false;
  m_held = true;
  return true;
}

void CSlotLock::unlock() {
  // Notified under the guard: the thread it wakes may be the one that ends
  // the slot, and with it this lock.
  std::lock_guard<std::mutex> guard(m_guard);
  m_held = false;
  m_released.notify_one();
}

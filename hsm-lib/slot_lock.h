#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

// The lock of one slot's transport, waited for with a time-out. Not a
// std::timed_mutex: libstdc++ takes that one with a time-out through
// pthread_mutex_clocklock, which GCC 12's ThreadSanitizer does not see, so
// it would see neither this lock nor what it guards. A flag under a plain
// mutex, with a condition variable for the waiters, is seen by every
// sanitizer (the timed wait is pthread_cond_clockwait on the steady clock).
// Meets the standard's TimedLockable, for the standard's lock holders.
class CSlotLock {
 public:
  CSlotLock() = default;
  CSlotLock(const CSlotLock&) = delete;
  CSlotLock& operator=(const CSlotLock&) = delete;

  void lock();
  bool try_lock();
  bool try_lock_until(std::chrono::steady_clock::time_point deadline);
  template <typename TRep, typename TPeriod>
  bool try_lock_for(const std::chrono::duration<TRep, TPeriod>& wait) {
    return try_lock_until(std::chrono::steady_clock::now() +
                          std::chrono::ceil<std::chrono::steady_clock::duration>(wait));
  }
  void unlock();

 private:
  std::mutex m_guard;
  std::condition_variable m_released;
  bool m_held = false;
};

/*
 * Backs the four PKCS#11 mutex callbacks with real mutexes and tallies their use in one
 * process-wide set of counters. Locking records the calling thread as holder, and unlocking checks
 * that record before it releases anything. The counters should be reset while no callback runs, as
 * they are cleared one after another.
 */
#include "counting_mutexes.h"

#include <mutex>
#include <thread>

namespace stress {
namespace {

struct CountedMutex {
  std::mutex mutex;
  // Atomic because an unlock by the wrong thread reads it without holding the mutex.
  std::atomic<std::thread::id> holder{};
};

MutexUse g_use;

CK_RV createMutex(void** mutex) {
  if (mutex == nullptr) {
    ++g_use.failedCalls;
    return CKR_ARGUMENTS_BAD;
  }
  *mutex = new CountedMutex;
  ++g_use.created;
  return CKR_OK;
}

CK_RV destroyMutex(void* mutex) {
  if (mutex == nullptr) {
    ++g_use.failedCalls;
    return CKR_MUTEX_BAD;
  }
  delete static_cast<CountedMutex*>(mutex);
  ++g_use.destroyed;
  return CKR_OK;
}

CK_RV lockMutex(void* mutex) {
  if (mutex == nullptr) {
    ++g_use.failedCalls;
    return CKR_MUTEX_BAD;
  }
  auto* counted = static_cast<CountedMutex*>(mutex);
  counted->mutex.lock();
  counted->holder = std::this_thread::get_id();
  ++g_use.locked;
  return CKR_OK;
}

CK_RV unlockMutex(void* mutex) {
  if (mutex == nullptr) {
    ++g_use.failedCalls;
    return CKR_MUTEX_BAD;
  }
  auto* counted = static_cast<CountedMutex*>(mutex);
  // A thread that does not hold the lock is reported and refused, as PKCS#11
  // asks of an application's UnlockMutex.
  if (counted->holder != std::this_thread::get_id()) {
    ++g_use.unlockedByStranger;
    return CKR_MUTEX_NOT_LOCKED;
  }
  // Must come before the unlock: afterwards the next thread may already have stored its id, and
  // clearing that would make its own unlock fail.
  counted->holder = std::thread::id();
  ++g_use.unlocked;
  counted->mutex.unlock();
  return CKR_OK;
}

}  // namespace

MutexUse& mutexUse() { return g_use; }

void resetMutexUse() {
  g_use.created = g_use.destroyed = g_use.locked = g_use.unlocked = 0;
  g_use.unlockedByStranger = g_use.failedCalls = 0;
}

CK_C_INITIALIZE_ARGS applicationLocking() {
  CK_C_INITIALIZE_ARGS args{};
  args.CreateMutex = createMutex;
  args.DestroyMutex = destroyMutex;
  args.LockMutex = lockMutex;
  args.UnlockMutex = unlockMutex;
  args.flags = 0;
  return args;
}

}  // namespace stress

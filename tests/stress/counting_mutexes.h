// Mutex callbacks as an application hands them to C_Initialize: real mutexes
// that count their use and notice an unlock by a thread that does not hold
// the lock.
#pragma once

#include <p11-kit/pkcs11.h>

#include <atomic>

namespace stress {

struct MutexUse {
  std::atomic<int> created{0}, destroyed{0}, locked{0}, unlocked{0};
  std::atomic<int> unlockedByStranger{0};  // unlocks by a thread that did not lock
  std::atomic<int> failedCalls{0};         // calls with a null or unknown mutex
};

// The counters of every callback below.
MutexUse& mutexUse();
void resetMutexUse();

// CK_C_INITIALIZE_ARGS with the four callbacks and no flags.
CK_C_INITIALIZE_ARGS applicationLocking();

}  // namespace stress

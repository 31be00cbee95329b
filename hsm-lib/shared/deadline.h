#pragma once

// Time limits of device exchanges. An exchange (connect, handshake, request,
// reply) must be over by its deadline, however the peer paces its bytes;
// a single wait outside an exchange ends after its own time-out.
#include <chrono>
#include <thread>

namespace calder {

using TDeadline = std::chrono::steady_clock::time_point;

inline TDeadline deadlineIn(int milliseconds) {
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds > 0 ? milliseconds : 0);
}

// Milliseconds left until the deadline, rounded up; 0 once it has passed.
inline int iRemainingMs(TDeadline deadline) {
  const auto left = deadline - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(ms);
}

inline bool bPassed(TDeadline deadline) { return std::chrono::steady_clock::now() >= deadline; }

// Repeats the attempt, a few milliseconds apart, until it succeeds or the
// deadline passes; for what can only be tried (a lock held by another
// thread for as long as its device takes).
template <typename TAttempt>
bool bTryUntil(TAttempt attempt, TDeadline deadline) {
  for (;;) {
    if (attempt()) return true;
    if (bPassed(deadline)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// The deadline a transport works to: the operation's own time-out from now,
// or the exchange's deadline while one runs and ends sooner.
class CExchangeDeadline {
 public:
  void set(TDeadline deadline) {
    m_deadline = deadline;
    m_set = true;
  }
  void clear() { m_set = false; }
  TDeadline forOperation(int timeoutMs) const {
    const TDeadline own = deadlineIn(timeoutMs);
    return m_set && m_deadline < own ? m_deadline : own;
  }

 private:
  TDeadline m_deadline{};
  bool m_set = false;
};

}  // namespace calder

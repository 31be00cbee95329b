/*
 * Reads the system clock through two shared atomics, a flag and a number that the flag marks as
 * fixed time or offset.
 */
#include "otpclock.h"

#include <atomic>
#include <chrono>

namespace {

std::atomic<bool> g_bFixed{false};
std::atomic<int64_t> g_setting{0};  // the fixed time, or the offset

}  // namespace

uint64_t u64OtpClockMs() {
  if (g_bFixed) return static_cast<uint64_t>(g_setting.load());
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count() + g_setting.load());
}

void vFixOtpClock(uint64_t ms) {
  // Stored before the flag, so a reader that sees the flag finds the time.
  g_setting = static_cast<int64_t>(ms);
  g_bFixed = true;
}

void vOffsetOtpClock(int64_t ms) {
  g_bFixed = false;
  g_setting = ms;
}

void vResetOtpClock() { vOffsetOtpClock(0); }

#pragma once

// The one clock of the one-time codes: the system time in milliseconds since
// the Unix epoch. Tests fix it or shift it to reach a given time step.
#include <cstdint>

uint64_t u64OtpClockMs();

// Every reading returns `ms` until the clock is reset.
void vFixOtpClock(uint64_t ms);
// Every reading is the system time plus `ms`.
void vOffsetOtpClock(int64_t ms);
// Back to the system time.
void vResetOtpClock();

// TOTP time steps of 30 seconds from the epoch.
constexpr uint64_t kOtpStepMs = 30000;
// The step that `ms` falls in.
inline uint64_t u64OtpCounter(uint64_t ms) { return ms / kOtpStepMs; }
// Whole seconds left in the step of `ms`, rounded up: 1 to 30.
inline int iOtpSecondsLeft(uint64_t ms) { return static_cast<int>((kOtpStepMs - ms % kOtpStepMs + 999) / 1000); }

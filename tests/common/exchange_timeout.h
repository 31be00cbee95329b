// The exchange time-out of the device tests. The module reads one time-out
// per process, with its configuration, so the figure that bounds the exchange
// a test breaks bounds that test's set-up as well (connect, handshake, login,
// key creation). Device tests therefore keep the module's own default, which
// no working exchange comes near however busy the machine is, and a test
// whose point is a time-out waits that one out. How closely a call keeps to
// its deadline is measured in bench/, not asserted here.
#pragma once

namespace testing_support {

// The module's default "timeout".
constexpr int kExchangeTimeoutMs = 12000;

// How far past a time-out a late answer comes: so far that the module has
// given up on it even when its thread wakes late.
constexpr int kLateMarginMs = 4000;
constexpr int kLateAnswerMs = kExchangeTimeoutMs + kLateMarginMs;

}  // namespace testing_support

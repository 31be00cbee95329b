// The framing a device test program runs in. tests/CMakeLists.txt registers
// the tests of an operation suite once per framing (vexor_framed_device_test)
// and tells each registration its framing in VEXOR_TEST_FRAMING: "hid" (also
// when unset), "u2fhid" or "tls".
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "framed_simulator.h"

namespace testing_support {

// Throws std::invalid_argument for a value it does not know, so that a typo
// in a registration fails its tests instead of running them in HID framing.
Framing testFraming();

// The framing field of a simulated USB device ("hid" or "u2fhid").
std::string usbFraming(Framing framing);

}  // namespace testing_support

// For a test that cannot run in every framing: skipped, with the reason, in
// the registrations of the other framings.
#define VEXOR_SKIP_UNLESS_FRAMING(framing, reason)   \
  if (::testing_support::testFraming() != (framing)) \
  GTEST_SKIP() << "runs in " << ::testing_support::framingName(framing) << " framing only: " << reason

/*
 * Translates between framing names and Framing values: testFraming reads the environment, and
 * usbFraming gives the name a simulated USB device takes.
 */
#include "test_framing.h"

#include <cstdlib>
#include <stdexcept>

namespace testing_support {

namespace {

Framing framingFromName(const std::string& name) {
  if (name == "hid") return Framing::HidReport;
  if (name == "u2fhid") return Framing::U2fHid;
  if (name == "tls") return Framing::Tls;
  throw std::invalid_argument("unknown framing \"" + name + "\" (hid, u2fhid or tls)");
}

}  // namespace

Framing testFraming() {
  const char* name = std::getenv("VEXOR_TEST_FRAMING");
  // Only an unset variable means HID; one set to an empty string matches no name and throws.
  return name == nullptr ? Framing::HidReport : framingFromName(name);
}

std::string usbFraming(Framing framing) {
  if (framing == Framing::Tls) throw std::invalid_argument("the daemon is no USB device");
  return framing == Framing::U2fHid ? "u2fhid" : "hid";
}

}  // namespace testing_support

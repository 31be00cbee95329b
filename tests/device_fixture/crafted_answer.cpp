/*
 * Encodes an answer message, wraps it as the connection in use would carry it, and hands the
 * result to the simulator to send for the next request.
 */
#include "crafted_answer.h"

#include "hid_report_framing.h"
#include "u2fhid_framing.h"

namespace device_testing {

namespace {

std::vector<std::vector<uint8_t>> carried(LoggedIn& device, const std::vector<uint8_t>& message) {
  switch (device.framing()) {
    case testing_support::Framing::HidReport:
      return devsim::hidReplyReports(message);
    case testing_support::Framing::U2fHid:
      return devsim::u2fFrames(device.u2fChannel(), devsim::kU2fVendor, message);
    case testing_support::Framing::Tls:
      return {message};  // the daemon's answer: one record, unframed
  }
  // Reached only for a value outside the three cases; there are then no reports to send.
  return {};
}

}  // namespace

void answerNextWith(LoggedIn& device, CK_RV rv, const devsim::ProtoWriter& fields) {
  devsim::ProtoWriter message;
  message.varint(1, rv).raw(fields.data());
  device.sim.answerNextWithReports(kSerial, carried(device, message.data()));
}

}  // namespace device_testing

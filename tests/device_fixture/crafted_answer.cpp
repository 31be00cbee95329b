#include "crafted_answer.h"

#include "hid_report_framing.h"

namespace device_testing {

void answerNextWith(devsim::Simulator& sim, const std::string& serial, CK_RV rv, const devsim::ProtoWriter& fields) {
  devsim::ProtoWriter message;
  message.varint(1, rv).raw(fields.data());
  sim.answerNextWithReports(serial, devsim::hidReplyReports(message.data()));
}

}  // namespace device_testing

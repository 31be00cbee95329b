// A device answer written by the test rather than the token: how the module
// copes with what a faulty or hostile device may send. The request is still
// carried out by the token; only its answer is replaced.
#pragma once

#include <p11-kit/pkcs11.h>

#include <string>

#include "devsim_client.h"

namespace device_testing {

// The next request to that device is answered with field 1 = rv followed by
// `fields` (in the order written), in HID report framing.
void answerNextWith(devsim::Simulator& sim, const std::string& serial, CK_RV rv,
                    const devsim::ProtoWriter& fields = devsim::ProtoWriter());

}  // namespace device_testing

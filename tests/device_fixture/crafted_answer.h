// A device answer written by the test rather than the token: how the module
// copes with what a faulty or hostile device may send. The request is still
// carried out by the token; only its answer is replaced.
#pragma once

#include <p11-kit/pkcs11.h>

#include <cstdint>
#include <vector>

#include "devsim_client.h"
#include "logged_in.h"

namespace device_testing {

// The next request to the device is answered with field 1 = rv followed by
// `fields` (in the order written), carried in the device's framing: HID
// reports, U2FHID frames on the module's channel, or one TLS record.
// (A U2FHID answer goes to the channel in use; it misses a request that
// opens a new connection, such as the first after a failed exchange.)
void answerNextWith(LoggedIn& device, CK_RV rv, const devsim::ProtoWriter& fields = devsim::ProtoWriter());

}  // namespace device_testing

// The stacks under test, as benchmark names and the summary call them.
#pragma once

namespace bench {

constexpr const char* kVexorTls = "vexor-tls";        // (a) libvexor over TLS to the simulator's daemon
constexpr const char* kVexorU2fHid = "vexor-u2fhid";  // (b) libvexor over the HID stand-in, U2FHID framing
constexpr const char* kVexorHid = "vexor-hid";        // (b) the same in HID report framing
constexpr const char* kSoftHsm = "softhsm";           // (c) SoftHSM2 loaded directly
constexpr const char* kP11Kit = "p11-kit";            // (d) p11-kit-client.so to `p11-kit server`

}  // namespace bench

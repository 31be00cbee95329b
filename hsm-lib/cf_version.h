#pragma once

namespace calder {

// Stand-in for the host framework version that decides the layout of HID
// continuation packets: 1673.0 and above selects the newer layout (count
// byte). This host has no such framework, so the newer layout is the default;
// VEXOR_CF_VERSION overrides the number (the older layout stays reachable).
double coreFoundationVersionNumber();

}  // namespace calder

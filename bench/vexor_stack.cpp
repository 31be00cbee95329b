/*
 * Starts simulated devices for one link and hands out the module that talks to them. Both USB
 * links share a module and differ only in the framing given to the devices.
 */
#include "vexor_stack.h"

#include <cstdio>
#include <stdexcept>

#include "stack_names.h"

namespace bench {
namespace {

// Gives twelve characters plus the terminating zero: index 0 becomes BE0C00000100, index 1
// BE0C00000101.
std::string serial(int index) {
  char text[13];
  std::snprintf(text, sizeof text, "BE0C%08X", 0x100 + index);
  return text;
}

}  // namespace

const char* VexorStack::name() const {
  switch (link_) {
    case VexorLink::Tls: return kVexorTls;
    case VexorLink::U2fHid: return kVexorU2fHid;
    case VexorLink::HidReport: return kVexorHid;
  }
  return "vexor";
}

CK_FUNCTION_LIST* VexorStack::functions() {
  if (link_ != VexorLink::Tls) return modules_.usb().functions();
  return modules_.tls(daemon_.port(), daemon_.caFile()).functions();
}

void VexorStack::reach(int devices) {
  // Destroys the old simulator first; the assignment below alone would let both exist for a
  // moment.
  simulator_.reset();
  if (link_ == VexorLink::Tls && devices != 1) throw std::invalid_argument("the daemon serves one device");
  devsim::SimulatorOptions options;
  for (int i = 0; i < devices; ++i) {
    devsim::DeviceSpec device;
    device.serial = serial(i);
    device.framing = link_ == VexorLink::U2fHid ? "u2fhid" : "hid";
    options.devices.push_back(device);
  }
  if (link_ == VexorLink::Tls) daemon_.configure(options);
  simulator_ = std::make_unique<devsim::Simulator>(options);
  if (link_ == VexorLink::Tls) daemon_.started(*simulator_);
}

}  // namespace bench

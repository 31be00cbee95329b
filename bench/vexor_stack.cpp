#include "vexor_stack.h"

#include <cstdio>
#include <stdexcept>

namespace bench {
namespace {

const char* linkName(VexorLink link) {
  switch (link) {
    case VexorLink::Tls: return "vexor-tls";
    case VexorLink::U2fHid: return "vexor-u2fhid";
    case VexorLink::HidReport: return "vexor-hid";
  }
  return "vexor";
}

std::string serial(int index) {
  char text[13];
  std::snprintf(text, sizeof text, "BE0C%08X", index);
  return text;
}

}  // namespace

VexorStack::VexorStack(VexorLink link, VexorModules& modules, TokenSets& tokens, const std::string& root)
    : link_(link), name_(linkName(link)), modules_(modules), tokens_(tokens) {
  if (link_ == VexorLink::Tls) {
    certificates_ = std::make_unique<testing_support::TestCertificates>(root + "/daemon-certificates");
    identity_ = certificates_->server(testing_support::ServerCertificate::Good);
  }
}

VexorStack::~VexorStack() = default;

CK_FUNCTION_LIST* VexorStack::functions() {
  if (link_ != VexorLink::Tls) return modules_.usb().functions();
  if (port_ == 0) throw std::logic_error("the TLS module is configured by the first daemon");
  return modules_.tls(port_, certificates_->caFile()).functions();
}

void VexorStack::reach(int devices) {
  simulator_.reset();
  if (link_ == VexorLink::Tls && devices > 1) throw std::invalid_argument("the daemon serves one device");
  devsim::SimulatorOptions options;
  for (int i = 1; i <= (devices == 0 ? 1 : devices); ++i) {
    devsim::DeviceSpec device;
    device.serial = serial(i);
    device.framing = link_ == VexorLink::U2fHid ? "u2fhid" : "hid";
    if (devices == 0) device.tokenDir = tokens_.shared().tokens;
    options.devices.push_back(device);
  }
  if (link_ == VexorLink::Tls) {
    options.tls.enabled = true;
    options.tls.certificate = identity_.certificateFile;
    options.tls.key = identity_.keyFile;
    options.tls.caFile = certificates_->caFile();
    options.tls.port = port_;
  }
  simulator_ = std::make_unique<devsim::Simulator>(options);
  if (link_ == VexorLink::Tls && port_ == 0) port_ = simulator_->tlsPort();
}

}  // namespace bench

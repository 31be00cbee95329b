// libvexor.so on simulated devices: over TLS to the networked-daemon
// endpoint, or over the hidapi stand-in in U2FHID or HID report framing.
#pragma once

#include <memory>

#include "devsim_client.h"
#include "stack.h"
#include "test_certificates.h"
#include "token_sets.h"
#include "vexor_modules.h"

namespace bench {

enum class VexorLink { Tls, U2fHid, HidReport };

class VexorStack : public Stack {
 public:
  VexorStack(VexorLink link, VexorModules& modules, TokenSets& tokens, const std::string& root);
  ~VexorStack() override;

  const std::string& name() const override { return name_; }
  CK_FUNCTION_LIST* functions() override;
  // devices > 1 is for the USB links only: the daemon serves one device.
  void reach(int devices) override;
  void release() override { simulator_.reset(); }

 private:
  VexorLink link_;
  std::string name_;
  VexorModules& modules_;
  TokenSets& tokens_;
  std::unique_ptr<testing_support::TestCertificates> certificates_;  // TLS: one identity for every daemon
  testing_support::ServerIdentity identity_;
  int port_ = 0;  // TLS: the port of the first daemon, kept for the later ones
  std::unique_ptr<devsim::Simulator> simulator_;
};

}  // namespace bench

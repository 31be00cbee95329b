// libvexor.so on simulated devices with fresh tokens: over TLS to the
// networked-daemon endpoint, or over the hidapi stand-in in U2FHID or HID
// report framing.
#pragma once

#include <memory>

#include "daemon_identity.h"
#include "devsim_client.h"
#include "stack.h"
#include "vexor_modules.h"

namespace bench {

enum class VexorLink { Tls, U2fHid, HidReport };

class VexorStack : public Stack {
 public:
  VexorStack(VexorLink link, VexorModules& modules, DaemonIdentity& daemon)
      : link_(link), modules_(modules), daemon_(daemon) {}

  const char* name() const override;
  CK_FUNCTION_LIST* functions() override;
  // More than one device is for the USB links only: the daemon serves one.
  void reach(int devices) override;
  void release() override { simulator_.reset(); }

 private:
  VexorLink link_;
  VexorModules& modules_;
  DaemonIdentity& daemon_;
  std::unique_ptr<devsim::Simulator> simulator_;
};

}  // namespace bench

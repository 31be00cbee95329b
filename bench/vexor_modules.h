// The copies of libvexor.so that a benchmark run loads. The module reads its
// configuration file once per process, from the working directory of its
// first call; each configuration therefore gets a copy of the library (with
// statics of its own), first called from a directory holding that file.
#pragma once

#include <memory>
#include <string>

#include "pkcs11_module.h"

namespace bench {

class VexorModules {
 public:
  VexorModules(std::string library, std::string root);

  // USB devices through the hidapi stand-in.
  const Pkcs11Module& usb();
  // The directory with the USB configuration, for other programs loading
  // the module the same way.
  std::string usbConfigDir();
  // The networked daemon at localhost:port, trusted through the CA file. The
  // first call fixes both for the run.
  const Pkcs11Module& tls(int port, const std::string& caFile);

 private:
  std::unique_ptr<Pkcs11Module> load(const std::string& name, const std::string& config);

  std::string library_;
  std::string root_;
  std::unique_ptr<Pkcs11Module> usb_;
  std::unique_ptr<Pkcs11Module> tls_;
};

}  // namespace bench

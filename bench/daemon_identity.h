// The networked daemon as every simulator of a run serves it: one
// certificate and one port, because the TLS module reads its configuration
// (address, port, CA file) once.
#pragma once

#include <memory>
#include <string>

#include "devsim_client.h"
#include "test_certificates.h"

namespace bench {

class DaemonIdentity {
 public:
  explicit DaemonIdentity(const std::string& dir);
  ~DaemonIdentity();

  // Asks the simulator to serve its first device over TLS as this daemon.
  void configure(devsim::SimulatorOptions& options) const;
  // Learns the port from the first simulator; later ones reuse it.
  void started(const devsim::Simulator& simulator);

  int port() const { return port_; }
  const std::string& caFile() const { return certificates_->caFile(); }

 private:
  std::unique_ptr<testing_support::TestCertificates> certificates_;
  testing_support::ServerIdentity identity_;
  int port_ = 0;
};

}  // namespace bench

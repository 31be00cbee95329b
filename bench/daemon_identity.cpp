/*
 * Gives each simulator the same certificate, key and CA file. configure() comes before a
 * simulator's start and passes port 0 the first time; started() then stores the port it got, which
 * later configure() calls pass on.
 */
#include "daemon_identity.h"

namespace bench {

DaemonIdentity::DaemonIdentity(const std::string& dir)
    : certificates_(std::make_unique<testing_support::TestCertificates>(dir)),
      identity_(certificates_->server(testing_support::ServerCertificate::Good)) {}

DaemonIdentity::~DaemonIdentity() = default;

void DaemonIdentity::configure(devsim::SimulatorOptions& options) const {
  options.tls.enabled = true;
  options.tls.certificate = identity_.certificateFile;
  options.tls.key = identity_.keyFile;
  options.tls.caFile = certificates_->caFile();
  options.tls.port = port_;
}

void DaemonIdentity::started(const devsim::Simulator& simulator) {
  if (port_ == 0) port_ = simulator.tlsPort();
}

}  // namespace bench

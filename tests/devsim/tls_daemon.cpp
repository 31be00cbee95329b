/*
 * Turns command line options into a running TLS endpoint. The order matters: constructing the
 * endpoint binds its socket, so the real port is known when the configuration is written, and
 * accepting starts only after that.
 */
#include "tls_daemon.h"

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "device_json.h"
#include "test_certificates.h"

namespace devsim {

namespace {

constexpr const char* kDefaultSerial = "DE5100000001";

}  // namespace

std::unique_ptr<TlsEndpoint> startTlsDaemon(const Options& options, DeviceRegistry& devices) {
  namespace fs = std::filesystem;
  const fs::path configDir = fs::absolute(options.tlsConfigDir);
  fs::create_directories(configDir);

  TlsIdentity identity{options.tlsCertificate, options.tlsKey};
  std::string caFile = options.tlsCa;
  // With no certificate given, tlsCa is ignored too, because the generated certificate is signed
  // by its own CA.
  if (identity.certificateFile.empty()) {
    testing_support::TestCertificates certificates((configDir / "tls").string());
    const testing_support::ServerIdentity made = certificates.server(testing_support::ServerCertificate::Good);
    identity = {made.certificateFile, made.keyFile};
    caFile = certificates.caFile();
  }

  // Makes sure that front() below has a device to return.
  if (devices.all().empty()) devices.add(identityFromJson({{"serial", kDefaultSerial}}));
  auto endpoint = std::make_unique<TlsEndpoint>(devices.all().front(), identity, options.tlsPort);

  // The port is read back from the endpoint because the option may be 0, meaning any free port.
  const nlohmann::json config = {
      {"transport",
       {{"address", "localhost"}, {"port", endpoint->port()}, {"cacertbundle", fs::absolute(caFile).string()}}}};
  std::ofstream file(configDir / "vexorconfig.json");
  file << config.dump(2) << '\n';
  if (!file) throw std::runtime_error("cannot write " + (configDir / "vexorconfig.json").string());

  endpoint->start();
  return endpoint;
}

}  // namespace devsim

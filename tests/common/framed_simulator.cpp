/*
 * Starts a one-device simulator and writes the module configuration that leads to it. The
 * constructor first puts the framing into the device or the TLS options, then starts the
 * simulator, and last writes the configuration, because the daemon's port and CA file are read
 * from the running simulator. Creating the working directory also makes it the current one.
 */
#include "framed_simulator.h"

#include <filesystem>

#include "test_certificates.h"

namespace testing_support {

namespace {

// The identity the build made (make_tls_identity), when there is one: making
// certificates is most of what starting a daemon costs. Without it the
// simulator makes its own.
void useBuiltTlsIdentity(devsim::TlsDaemonOptions& tls) {
  const std::string directory = VEXOR_TLS_IDENTITY_DIR;
  const std::string base = directory + "/" + certificateName(ServerCertificate::Good);
  // make_tls_identity writes the CA file, then the key, then this certificate, so the
  // certificate's presence stands for all three.
  if (!std::filesystem::exists(base + ".crt.pem")) return;
  tls.certificate = base + ".crt.pem";
  tls.key = base + ".key.pem";
  tls.caFile = directory + "/ca.pem";
}

}  // namespace

std::vector<Framing> allFramings() { return {Framing::HidReport, Framing::U2fHid, Framing::Tls}; }

const char* framingName(Framing framing) {
  switch (framing) {
    case Framing::HidReport:
      return "HidReport";
    case Framing::U2fHid:
      return "U2fHid";
    case Framing::Tls:
      return "Tls";
  }
  return "Unknown";
}

std::string framingName(const ::testing::TestParamInfo<Framing>& info) { return framingName(info.param); }

void PrintTo(Framing framing, std::ostream* out) { *out << framingName(framing); }

devsim::DeviceSpec defaultDevice() {
  devsim::DeviceSpec device;
  device.serial = "1F0000000009";
  return device;
}

FramedSimulator::FramedSimulator(Framing framing, devsim::DeviceSpec device, nlohmann::json config)
    : m_framing(framing), m_name(device.name.empty() ? device.serial : device.name) {
  // Under Tls the device also gets "hid" here; the daemon is switched on separately through
  // options.tls.
  device.framing = framing == Framing::U2fHid ? "u2fhid" : "hid";
  devsim::SimulatorOptions options;
  options.devices.push_back(device);
  options.tls.enabled = framing == Framing::Tls;
  if (options.tls.enabled) useBuiltTlsIdentity(options.tls);
  m_sim = std::make_unique<devsim::Simulator>(options);

  if (framing == Framing::Tls) {
    // Indexing creates "transport" when it is absent and keeps other keys the caller put there.
    nlohmann::json& transport = config["transport"];
    transport["address"] = "localhost";
    transport["port"] = m_sim->tlsPort();
    transport["cacertbundle"] = m_sim->tlsCaFile();
  } else {
    nlohmann::json& transport = config["transport"];
    transport["vid"] = device.vid;
    transport["pid"] = device.pid;
  }
  m_dir = std::make_unique<ScopedWorkDir>(config.dump(2));
}

}  // namespace testing_support

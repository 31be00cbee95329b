#include "options.h"

#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace devsim {

using nlohmann::json;

const char* usage() {
  return "usage: devsim --state-dir DIR [--config FILE] [--devices N] [--framing hid|u2fhid]\n"
         "              [--hid-socket PATH] [--control-socket PATH] [--softhsm LIBRARY]\n"
         "              [--exit-on-stdin-eof]\n"
         "              [--tls --config-dir DIR [--tls-port N] [--tls-cert FILE --tls-key FILE --tls-ca FILE]]\n"
         "The configuration file is JSON: {\"stateDir\", \"hidSocket\", \"controlSocket\", \"softhsm\",\n"
         "\"userPin\", \"soPin\", \"devices\": [device descriptions]}; options given on the command line win.\n"
         "--devices N adds N devices with 12-digit hexadecimal serials.\n"
         "--exit-on-stdin-eof stops the simulator when its standard input closes, so that it\n"
         "ends with a test process that dies without stopping it.\n"
         "--tls serves the first device (one is added when none is given) as the networked daemon\n"
         "on the loopback interface and writes DIR/vexorconfig.json pointing the module at it;\n"
         "without --tls-cert a CA and a certificate for \"localhost\" are made in DIR/tls.\n";
}

namespace {

// Each key falls back to the value already in o, so a key missing from the file changes nothing.
// Devices are appended, not replaced: a second --config adds its devices to those of the first.
void readConfig(const std::string& file, Options& o) {
  std::ifstream in(file);
  if (!in) throw std::runtime_error("cannot read " + file);
  json config = json::parse(in);
  o.stateDir = config.value("stateDir", o.stateDir);
  o.hidSocket = config.value("hidSocket", o.hidSocket);
  o.controlSocket = config.value("controlSocket", o.controlSocket);
  o.softhsmLibrary = config.value("softhsm", o.softhsmLibrary);
  o.pins.user = config.value("userPin", o.pins.user);
  o.pins.so = config.value("soPin", o.pins.so);
  for (const json& d : config.value("devices", json::array())) o.devices.push_back(d);
}

}  // namespace

Options parseOptions(int argc, char** argv) {
  Options o;
  std::string stateDir, hidSocket, controlSocket, softhsm, framing = "hid";
  int generated = 0;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Takes the next argument and moves i onto it, so that the loop's own ++i steps past it. With
    // "--devices 3" at positions 1 and 2, i becomes 2 here and the loop goes on at 3.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::runtime_error(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--config") readConfig(value(), o);
    else if (arg == "--state-dir") stateDir = value();
    else if (arg == "--hid-socket") hidSocket = value();
    else if (arg == "--control-socket") controlSocket = value();
    else if (arg == "--softhsm") softhsm = value();
    else if (arg == "--devices") generated = std::stoi(value());
    else if (arg == "--framing") framing = value();
    else if (arg == "--exit-on-stdin-eof") o.exitOnStdinEof = true;
    else if (arg == "--tls") o.tls = true;
    else if (arg == "--config-dir") o.tlsConfigDir = value();
    else if (arg == "--tls-cert") o.tlsCertificate = value();
    else if (arg == "--tls-key") o.tlsKey = value();
    else if (arg == "--tls-ca") o.tlsCa = value();
    else if (arg == "--tls-port") o.tlsPort = std::stoi(value());
    else throw std::runtime_error("unknown argument " + arg);
  }
  // Empty means not given, so an empty value on the command line leaves the file's value in place.
  if (!stateDir.empty()) o.stateDir = stateDir;
  if (!hidSocket.empty()) o.hidSocket = hidSocket;
  if (!controlSocket.empty()) o.controlSocket = controlSocket;
  if (!softhsm.empty()) o.softhsmLibrary = softhsm;
  if (o.stateDir.empty()) throw std::runtime_error("no state directory given");
  // Has to follow the choice of the state directory: with "/tmp/a" the socket becomes
  // "/tmp/a/hid.sock".
  if (o.hidSocket.empty()) o.hidSocket = o.stateDir + "/hid.sock";
  if (o.controlSocket.empty()) o.controlSocket = o.stateDir + "/control.sock";
  if (framing != "hid" && framing != "u2fhid") throw std::runtime_error("--framing is hid or u2fhid");
  if (o.tls && o.tlsConfigDir.empty()) throw std::runtime_error("--tls needs --config-dir DIR");
  // All three or none: one or two of them alone are refused.
  const bool someIdentity = !o.tlsCertificate.empty() || !o.tlsKey.empty() || !o.tlsCa.empty();
  if (someIdentity && (o.tlsCertificate.empty() || o.tlsKey.empty() || o.tlsCa.empty()))
    throw std::runtime_error("--tls-cert, --tls-key and --tls-ca go together");
  // Generated devices come after those of the configuration file, and only they take --framing.
  // The serial is 12 digits and a terminator, hence 13 bytes: n = 0 gives DE5100000001, n = 9
  // gives DE510000000A. A count of zero or less adds none.
  for (int n = 0; n < generated; ++n) {
    char serial[13];
    std::snprintf(serial, sizeof serial, "%012llX", 0xDE5100000001ull + static_cast<unsigned long long>(n));
    o.devices.push_back({{"serial", serial}, {"product", n % 2 ? "Pellowen" : "Vexor"}, {"framing", framing}});
  }
  return o;
}

}  // namespace devsim

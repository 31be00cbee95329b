/*
 * Brings up the stacks on one shared token and keeps a session open for each. The order matters:
 * the p11-kit server and the simulator start first, then this process is pointed at the shared
 * token, and then the modules are initialised and their sessions opened. After that, lookups by
 * stack name just read the map.
 */
#include "shared_token_rig.h"

#include <stdexcept>

#include "placement.h"
#include "stack_names.h"

namespace bench {

namespace {

// A device of its own for each libvexor stack. The module lists devices in
// serial order: over USB it sees the daemon's device first (slot 0, unused).
constexpr const char* kDaemonSerial = "BE0C00000001";
constexpr const char* kU2fHidSerial = "BE0C00000002";
constexpr const char* kHidSerial = "BE0C00000003";

}  // namespace

SharedTokenRig::SharedTokenRig(const SharedTokenParts& parts) {
  const TokenDirectory& shared = parts.tokens.shared();
  {
    // The server placement ends with this block, before the modules are initialised, so that the
    // client side runs on the client's CPU again.
    ServerPlacement servers;
    server_ = std::make_unique<P11KitServer>(parts.p11KitSocket, shared, parts.softhsmLibrary);
    devsim::SimulatorOptions options;
    for (const auto& [serial, framing] : {std::pair{kDaemonSerial, "u2fhid"}, {kU2fHidSerial, "u2fhid"}, {kHidSerial, "hid"}}) {
      devsim::DeviceSpec device;
      device.serial = serial;
      device.framing = framing;
      device.tokenDir = shared.tokens;
      options.devices.push_back(device);
    }
    // The daemon identity sees the options before the simulator starts and the simulator after it;
    // the port is asked for below, once both are done.
    parts.daemon.configure(options);  // serves the first device
    simulator_ = std::make_unique<devsim::Simulator>(options);
    parts.daemon.started(*simulator_);
  }
  useTokens(shared);
  open(kSoftHsm, parts.softhsm, 0);
  open(kP11Kit, parts.p11KitClient, 0);
  open(kVexorTls, parts.vexorModules.tls(parts.daemon.port(), parts.daemon.caFile()), 0);
  open(kVexorU2fHid, parts.vexorModules.usb(), 1);
  open(kVexorHid, parts.vexorModules.usb(), 2);
}

SharedTokenRig::~SharedTokenRig() {
  sessions_.clear();
  initialised_.clear();
}

void SharedTokenRig::open(const std::string& stack, const Pkcs11Module& module, int index) {
  // Initialisation is kept per module, not per stack: PKCS#11 answers a second C_Initialize in one
  // process with an error, so a module passed twice must reuse the first.
  if (!initialised_.count(&module)) initialised_[&module] = std::make_unique<Initialised>(module.functions());
  sessions_[stack] = std::make_unique<TokenSession>(module.functions(), index);
}

const TokenSession& SharedTokenRig::session(const std::string& stack) const {
  auto found = sessions_.find(stack);
  if (found == sessions_.end()) throw std::invalid_argument("no stack named " + stack);
  return *found->second;
}

}  // namespace bench

/*
 * Sets up what a benchmark run shares and tears it down again. The constructor derives the socket,
 * token, module and certificate paths from one scratch directory, sharedRig() starts the rig on
 * demand, and the destructor ends what still runs before it deletes the directory.
 */
#include "bench_run.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

namespace bench {
namespace {

// Every p11-kit server of the run listens here; the client reads the
// address from the environment.
std::string announce(const std::string& socketPath) {
  ::setenv("P11_KIT_SERVER_ADDRESS", ("unix:path=" + socketPath).c_str(), 1);
  return socketPath;
}

}  // namespace

std::string BenchRun::makeRoot() {
  char pattern[] = "/tmp/vexor-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("cannot make a scratch directory");
  return pattern;
}

// Members initialise in declaration order: the directory exists before anything uses a path under
// it, and the server address is in the environment before the client module is constructed.
BenchRun::BenchRun(const BenchPaths& paths)
    : paths_(paths),
      root_(makeRoot()),
      p11KitSocket_(announce(root_ + "/p11-kit.sock")),
      softhsmModule_(paths.softhsm),
      p11KitClient_(paths.p11KitClient),
      tokens_(softhsmModule_, root_ + "/tokens"),
      vexorModules_(paths.vexor, root_ + "/vexor"),
      daemon_(root_ + "/daemon-certificates"),
      softhsmStack_(softhsmModule_, tokens_),
      p11KitStack_(p11KitClient_, paths.softhsm, tokens_, p11KitSocket_),
      vexorTls_(VexorLink::Tls, vexorModules_, daemon_),
      vexorU2fHid_(VexorLink::U2fHid, vexorModules_, daemon_),
      vexorHid_(VexorLink::HidReport, vexorModules_, daemon_) {}

BenchRun::~BenchRun() {
  // The rig and the stage were given paths under root_, so both end before it is removed; the
  // error_code overload keeps a failed removal from throwing here.
  rig_.reset();
  stages_.leave();
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

const SharedTokenRig& BenchRun::sharedRig() {
  // A rig that failed to start fails every benchmark the same way, at once.
  if (!rigError_.empty()) throw std::runtime_error(rigError_);
  if (!rig_) {
    try {
      rig_ = std::make_unique<SharedTokenRig>(SharedTokenParts{softhsmModule_, paths_.softhsm, p11KitClient_,
                                                               p11KitSocket_, tokens_, vexorModules_, daemon_});
    } catch (const std::exception& e) {
      // endSharedRig() leaves this set, so a failed start is not retried.
      rigError_ = std::string("the shared-token rig did not start: ") + e.what();
      throw std::runtime_error(rigError_);
    }
  }
  return *rig_;
}

}  // namespace bench

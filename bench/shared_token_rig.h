// Every stack on the shared token at once, for the per-call benchmarks, so
// that their calls can take turns and a slow spell of the machine falls on
// all of them alike: SoftHSM2 in this process, `p11-kit server`, and one
// simulator with three devices on the shared token: the first served as the
// networked daemon, the second speaking U2FHID, the third HID report
// framing. The calls only read the token, which SoftHSM2 allows from several
// processes.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "daemon_identity.h"
#include "devsim_client.h"
#include "p11kit_server.h"
#include "pkcs11_module.h"
#include "token_session.h"
#include "token_sets.h"
#include "vexor_modules.h"

namespace bench {

struct SharedTokenParts {
  const Pkcs11Module& softhsm;
  std::string softhsmLibrary;
  const Pkcs11Module& p11KitClient;
  std::string p11KitSocket;
  TokenSets& tokens;
  VexorModules& vexorModules;
  DaemonIdentity& daemon;
};

class SharedTokenRig {
 public:
  explicit SharedTokenRig(const SharedTokenParts& parts);
  ~SharedTokenRig();
  SharedTokenRig(const SharedTokenRig&) = delete;
  SharedTokenRig& operator=(const SharedTokenRig&) = delete;

  // By stack name: softhsm, p11-kit, vexor-tls, vexor-u2fhid, vexor-hid.
  const TokenSession& session(const std::string& stack) const;

 private:
  void open(const std::string& stack, const Pkcs11Module& module, int index);

  // Destroyed bottom-up: sessions, then the modules, then the servers.
  std::unique_ptr<P11KitServer> server_;
  std::unique_ptr<devsim::Simulator> simulator_;
  std::map<const Pkcs11Module*, std::unique_ptr<Initialised>> initialised_;
  std::map<std::string, std::unique_ptr<TokenSession>> sessions_;
};

}  // namespace bench

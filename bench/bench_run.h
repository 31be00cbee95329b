// Everything one benchmark run sets up: a scratch directory, the token
// directories, the modules, the shared-token rig of the per-call benchmarks
// and the stacks and stages of the C_Initialize ones.
#pragma once

#include <memory>
#include <string>

#include "daemon_identity.h"
#include "pkcs11_module.h"
#include "reference_stacks.h"
#include "shared_token_rig.h"
#include "stages.h"
#include "token_sets.h"
#include "vexor_modules.h"
#include "vexor_stack.h"

namespace bench {

struct BenchPaths {
  std::string vexor;         // libvexor.so
  std::string softhsm;       // libsofthsm2.so
  std::string p11KitClient;  // p11-kit-client.so
};

class BenchRun {
 public:
  explicit BenchRun(const BenchPaths& paths);
  ~BenchRun();  // ends everything and removes the scratch directory
  BenchRun(const BenchRun&) = delete;
  BenchRun& operator=(const BenchRun&) = delete;

  // Started on first use.
  const SharedTokenRig& sharedRig();
  void endSharedRig() { rig_.reset(); }

  Stages& stages() { return stages_; }
  VexorModules& vexorModules() { return vexorModules_; }
  SoftHsmStack& softhsm() { return softhsmStack_; }
  P11KitStack& p11Kit() { return p11KitStack_; }
  VexorStack& vexorTls() { return vexorTls_; }
  VexorStack& vexorU2fHid() { return vexorU2fHid_; }
  VexorStack& vexorHid() { return vexorHid_; }

 private:
  static std::string makeRoot();

  BenchPaths paths_;
  std::string root_;
  std::string p11KitSocket_;
  Pkcs11Module softhsmModule_;
  Pkcs11Module p11KitClient_;
  TokenSets tokens_;
  VexorModules vexorModules_;
  DaemonIdentity daemon_;
  SoftHsmStack softhsmStack_;
  P11KitStack p11KitStack_;
  VexorStack vexorTls_;
  VexorStack vexorU2fHid_;
  VexorStack vexorHid_;
  Stages stages_;                        // ended before the stacks go
  std::unique_ptr<SharedTokenRig> rig_;  // ended first
  std::string rigError_;
};

}  // namespace bench

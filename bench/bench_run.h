// Everything one benchmark run sets up: a scratch directory, the token
// directories, the stacks under test and the stage they take turns on.
#pragma once

#include <memory>
#include <string>

#include "pkcs11_module.h"
#include "reference_stacks.h"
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
  ~BenchRun();  // ends the stages and removes the scratch directory
  BenchRun(const BenchRun&) = delete;
  BenchRun& operator=(const BenchRun&) = delete;

  Stages& stages() { return stages_; }
  VexorModules& vexorModules() { return vexorModules_; }

  SoftHsmStack& softhsm() { return softhsmStack_; }
  P11KitStack& p11Kit() { return p11KitStack_; }
  VexorStack& vexorTls() { return vexorTls_; }
  VexorStack& vexorU2fHid() { return vexorU2fHid_; }
  VexorStack& vexorHid() { return vexorHid_; }

 private:
  static std::string makeRoot();

  std::string root_;
  Pkcs11Module softhsmModule_;
  TokenSets tokens_;
  VexorModules vexorModules_;
  SoftHsmStack softhsmStack_;
  P11KitStack p11KitStack_;
  VexorStack vexorTls_;
  VexorStack vexorU2fHid_;
  VexorStack vexorHid_;
  Stages stages_;  // last: ended first
};

}  // namespace bench

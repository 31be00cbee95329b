#include "bench_run.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

namespace bench {

std::string BenchRun::makeRoot() {
  char pattern[] = "/tmp/vexor-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("cannot make a scratch directory");
  return pattern;
}

BenchRun::BenchRun(const BenchPaths& paths)
    : root_(makeRoot()),
      softhsmModule_(paths.softhsm),
      tokens_(softhsmModule_, root_ + "/tokens"),
      vexorModules_(paths.vexor, root_ + "/vexor"),
      softhsmStack_(softhsmModule_, tokens_),
      p11KitStack_(paths.p11KitClient, paths.softhsm, tokens_, root_ + "/p11-kit.sock"),
      vexorTls_(VexorLink::Tls, vexorModules_, tokens_, root_),
      vexorU2fHid_(VexorLink::U2fHid, vexorModules_, tokens_, root_),
      vexorHid_(VexorLink::HidReport, vexorModules_, tokens_, root_) {}

BenchRun::~BenchRun() {
  stages_.leave();
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

}  // namespace bench

// vexor_peak_memory [MODULE]: prints this process's peak resident memory
// (VmHWM, KiB) and, given a PKCS#11 module, the tokens it found after
// loading and initialising it. Run once with and once without libvexor.so,
// in the same environment, the difference is what the module costs.
#include <p11-kit/pkcs11.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "pkcs11_module.h"

namespace {

long peakKib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2) {
    std::fprintf(stderr, "usage: %s [MODULE]\n", argv[0]);
    return 2;
  }
  CK_ULONG tokens = 0;
  if (argc == 2) {
    try {
      bench::Pkcs11Module module(argv[1]);
      bench::check(module->C_Initialize(nullptr), "C_Initialize");
      bench::check(module->C_GetSlotList(CK_TRUE, nullptr, &tokens), "C_GetSlotList");
      // The peak is taken with the module initialised, before it lets go.
      std::printf("peak_kib=%ld tokens=%lu\n", peakKib(), tokens);
      module->C_Finalize(nullptr);
      return 0;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return 1;
    }
  }
  std::printf("peak_kib=%ld tokens=%lu\n", peakKib(), tokens);
  return 0;
}

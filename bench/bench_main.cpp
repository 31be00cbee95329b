// vexor_bench: libvexor over TLS (a) and over the hidapi stand-in (b) against
// SoftHSM2 loaded directly (c) and p11-kit's remoting (d), all on the same
// SoftHSM2 token; then the module's peak memory. Google Benchmark flags
// apply (--benchmark_filter=...); --no_memory skips the memory figures.
#include <benchmark/benchmark.h>

#include <cstring>
#include <iostream>
#include <optional>

#include "bench_run.h"
#include "collecting_reporter.h"
#include "operations.h"
#include "peak_memory.h"
#include "summary.h"

namespace {

void registerAll(bench::BenchRun& run) {
  bench::Stages& stages = run.stages();
  // Grouped by stack, so that each stack reaches its tokens once.
  for (bench::Stack* stack : std::initializer_list<bench::Stack*>{&run.softhsm(), &run.p11Kit()}) {
    bench::registerCallBenchmarks(stages, *stack);
    bench::registerInitBenchmark(stages, *stack, 1, 50);
    bench::registerInitBenchmark(stages, *stack, 8, 20);
    bench::registerInitBenchmark(stages, *stack, 32, 10);
  }
  bench::registerCallBenchmarks(stages, run.vexorTls());
  bench::registerInitBenchmark(stages, run.vexorTls(), 1, 50);  // the daemon serves one device
  bench::registerCallBenchmarks(stages, run.vexorU2fHid());
  bench::registerInitBenchmark(stages, run.vexorU2fHid(), 1, 50);
  bench::registerInitBenchmark(stages, run.vexorU2fHid(), 8, 20);
  bench::registerInitBenchmark(stages, run.vexorU2fHid(), 32, 10);
  bench::registerCallBenchmarks(stages, run.vexorHid());
  // Each HID-report-framing device costs its 250 ms channel probe when opened.
  bench::registerInitBenchmark(stages, run.vexorHid(), 1, 5);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bool memory = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no_memory") == 0) {
      memory = false;
    } else {
      std::cerr << "vexor_bench: unknown argument " << argv[i] << "\n";
      return 2;
    }
  }
  try {
    bench::BenchRun run({VEXOR_LIBRARY, SOFTHSM_LIBRARY, P11KIT_CLIENT_MODULE});
    registerAll(run);
    bench::CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::optional<bench::PeakMemory> peak;
    if (memory) {
      run.stages().plain(run.vexorU2fHid(), 8);
      peak = bench::measurePeakMemory(PEAK_MEMORY_PROBE, VEXOR_LIBRARY, run.vexorModules().usbConfigDir());
      run.stages().leave();
    }
    bench::printSummary(std::cout, reporter.figures(), peak);
  } catch (const std::exception& e) {
    std::cerr << "vexor_bench: " << e.what() << "\n";
    return 1;
  }
  benchmark::Shutdown();
  return 0;
}

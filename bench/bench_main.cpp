// vexor_bench: libvexor over TLS (a) and over the hidapi stand-in (b) against
// SoftHSM2 loaded directly (c) and p11-kit's remoting (d), all on the same
// SoftHSM2 token; then the module's peak memory. Google Benchmark flags
// apply (--benchmark_filter=...); --no_memory skips the memory figures;
// --placement=one-cpu|two-cpus|free chooses the CPUs (placement.h);
// --call_repetitions=N sets the number of short runs of each per-call
// benchmark (50 calls each).
#include <benchmark/benchmark.h>

#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "bench_run.h"
#include "collecting_reporter.h"
#include "enumerations.h"
#include "operations.h"
#include "peak_memory.h"
#include "placement.h"
#include "results.h"
#include "stack_names.h"
#include "summary.h"

namespace {

struct Options {
  bool memory = true;
  // Short runs of each per-call benchmark, shuffled among the other stacks'.
  int callRepetitions = 40;
  bench::Placement placement = bench::Placement::OneCpu;
};

// Google Benchmark's flags, with the runs of different benchmarks
// interleaved unless the caller says otherwise; then our own.
Options parseArguments(int argc, char** argv) {
  std::vector<char*> arguments(argv, argv + argc);
  bool interleavingGiven = false;
  for (int i = 1; i < argc; ++i)
    interleavingGiven = interleavingGiven || std::strstr(argv[i], "--benchmark_enable_random_interleaving") == argv[i];
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  if (!interleavingGiven) arguments.insert(arguments.begin() + 1, interleave);
  int count = static_cast<int>(arguments.size());
  benchmark::Initialize(&count, arguments.data());

  Options options;
  for (int i = 1; i < count; ++i) {
    const std::string argument = arguments[i];
    if (argument == "--no_memory") {
      options.memory = false;
    } else if (argument.rfind("--placement=", 0) == 0) {
      options.placement = bench::placementFromName(argument.substr(12));
    } else if (argument.rfind("--call_repetitions=", 0) == 0) {
      options.callRepetitions = std::stoi(argument.substr(19));
    } else {
      throw std::invalid_argument("unknown argument " + argument);
    }
  }
  return options;
}

// Every stack on the shared token at once, their runs interleaved.
void runCallBenchmarks(bench::BenchRun& run, int repetitions, bench::SampleStore& store,
                       bench::CollectingReporter& reporter) {
  const bench::RigAccess rig = [&run]() -> const bench::SharedTokenRig& { return run.sharedRig(); };
  for (const char* stack : {bench::kSoftHsm, bench::kP11Kit, bench::kVexorTls, bench::kVexorU2fHid, bench::kVexorHid})
    bench::registerCallBenchmarks(rig, store, stack, repetitions);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::ClearRegisteredBenchmarks();
  run.endSharedRig();
}

// One stack and one device count at a time.
void runInitBenchmarks(bench::BenchRun& run, bench::SampleStore& store, bench::CollectingReporter& reporter) {
  bench::Stages& stages = run.stages();
  for (bench::Stack* stack : std::initializer_list<bench::Stack*>{&run.softhsm(), &run.p11Kit(), &run.vexorU2fHid()}) {
    bench::registerInitBenchmark(stages, *stack, store, 1, 50);
    bench::registerInitBenchmark(stages, *stack, store, 4, 30);
    bench::registerInitBenchmark(stages, *stack, store, 8, 20);
    bench::registerInitBenchmark(stages, *stack, store, 16, 15);
    bench::registerInitBenchmark(stages, *stack, store, 32, 10);
  }
  bench::registerInitBenchmark(stages, run.vexorTls(), store, 1, 50);  // the daemon serves one device
  // Each HID-report-framing device costs its 250 ms channel probe when opened.
  bench::registerInitBenchmark(stages, run.vexorHid(), store, 1, 5);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::ClearRegisteredBenchmarks();
  stages.leave();
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const Options options = parseArguments(argc, argv);
    bench::applyPlacement(options.placement);
    std::cout << "Placement: " << bench::placementName(options.placement) << "\n";

    bench::BenchRun run({VEXOR_LIBRARY, SOFTHSM_LIBRARY, P11KIT_CLIENT_MODULE});
    bench::SampleStore store;
    bench::CollectingReporter reporter;
    runCallBenchmarks(run, options.callRepetitions, store, reporter);
    runInitBenchmarks(run, store, reporter);
    const std::vector<bench::EnumerationCount> enumerations =
        bench::countEnumerations(run.stages(), run.vexorU2fHid(), {1, 4, 16});

    std::optional<bench::PeakMemory> peak;
    if (options.memory) {
      run.stages().enter(run.vexorU2fHid(), 8);
      peak = bench::measurePeakMemory(PEAK_MEMORY_PROBE, VEXOR_LIBRARY, run.vexorModules().usbConfigDir());
      run.stages().leave();
    }
    bench::printSummary(std::cout, bench::Results(store, reporter.errors()), peak, enumerations);
  } catch (const std::exception& e) {
    std::cerr << "vexor_bench: " << e.what() << "\n";
    return 1;
  }
  benchmark::Shutdown();
  return 0;
}

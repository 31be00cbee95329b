// Runs one benchmark that does nothing, reported through vexor_bench's
// reporter; Google Benchmark's flags apply (--benchmark_color=...).
#include <benchmark/benchmark.h>

#include "collecting_reporter.h"

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("nothing", [](benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(state.iterations());
  })->Iterations(1);
  benchmark::Initialize(&argc, argv);
  bench::CollectingReporter reporter;
  const size_t ran = benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return ran == 1 && reporter.errors().empty() ? 0 : 1;
}

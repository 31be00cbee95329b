// The benchmarks: what is timed, per stack.
#pragma once

#include "stack.h"
#include "stages.h"

namespace bench {

// Names are "<operation>/<stack name>"; each benchmark reports the median
// microseconds of one call in the counter kMedian.
constexpr const char* kMedian = "median_us";
// C_Initialize alone, within the C_Initialize+C_Finalize benchmarks.
constexpr const char* kInitializeMedian = "initialize_us";

constexpr const char* kSign = "sign";
constexpr const char* kFind = "find";
constexpr const char* kGetCertificate = "get_certificate";
constexpr const char* kRandom = "random_1MiB";
// Followed by the device count: "init_finalize_8".
constexpr const char* kInitFinalize = "init_finalize_";

// Sign, find, get a certificate and 1 MiB of random numbers on the shared token.
void registerCallBenchmarks(Stages& stages, Stack& stack);
// C_Initialize+C_Finalize with that many devices (or plain tokens).
void registerInitBenchmark(Stages& stages, Stack& stack, int devices, int iterations);

}  // namespace bench

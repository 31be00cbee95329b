// The benchmarks: what is timed, per stack. Names are
// "<operation>/<stack name>"; every call's time goes into the sample store
// under that name.
#pragma once

#include <functional>
#include <string>

#include "sample_store.h"
#include "shared_token_rig.h"
#include "stack.h"
#include "stages.h"

namespace bench {

constexpr const char* kSign = "sign";
constexpr const char* kFind = "find";
constexpr const char* kGetCertificate = "get_certificate";
constexpr const char* kRandom = "random_1MiB";
// AES-ECB over 64 KiB: one C_Encrypt, and the caller's own updates.
constexpr const char* kEncrypt = "encrypt_64KiB";
constexpr const char* kEncryptParts = "encrypt_parts_64KiB";
// Followed by the device count: "init_finalize_8".
constexpr const char* kInitFinalize = "init_finalize_";

// Where the C_Initialize part of an init_finalize benchmark is kept.
inline std::string initializeKey(const std::string& name) { return name + "#initialize"; }

using RigAccess = std::function<const SharedTokenRig&()>;

// Sign, find, get a certificate, 1 MiB of random numbers and 64 KiB
// encrypted on the shared token, each in `repetitions` short runs that the benchmark library may
// interleave with the other stacks' runs.
void registerCallBenchmarks(const RigAccess& rig, SampleStore& store, const char* stack, int repetitions);
// C_Initialize+C_Finalize with that many devices (or plain tokens).
void registerInitBenchmark(Stages& stages, Stack& stack, SampleStore& store, int devices, int iterations);

}  // namespace bench

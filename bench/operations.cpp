/*
 * Registers Google Benchmark runs that time PKCS #11 operations through a named stack, and a
 * C_Initialize with C_Finalize cycle for a given number of devices. Registering only binds each
 * benchmark to its entry in the sample store; sessions and devices are obtained when the benchmark
 * runs, ahead of its timed loop. Each operation is a plain function on a TokenSession that turns a
 * wrong count or length into an error, so a call that answers CKR_OK with an unusable result also
 * stops its benchmark. Individual times go to the store beside the library's own aggregates.
 */
#include "operations.h"

#include <benchmark/benchmark.h>

#include <vector>

#include "pkcs11_module.h"

namespace bench {
namespace {

constexpr int kCallsPerRun = 50;
constexpr int kRandomCallsPerRun = 1;
// 1,048,576 bytes, fetched in a single C_GenerateRandom call.
constexpr CK_ULONG kRandomBytes = 1 << 20;
constexpr int kEncryptCallsPerRun = 10;
constexpr CK_ULONG kPlainBytes = 64 << 10;
// The pieces the caller hands to C_EncryptUpdate: libvexor sends each in one
// request, which must fit its exchange buffer.
constexpr CK_ULONG kPlainPiece = 1024;

using Call = CK_RV (*)(const TokenSession&);

std::string name(const std::string& operation, const std::string& stack) { return operation + "/" + stack; }

// Times `call` once per iteration on the shared token through the stack.
void timeCalls(benchmark::State& state, const RigAccess& rig, const char* stack, Call call, Samples& samples) {
  // A pointer, since the session is looked up inside the try block but used after it. The lookup
  // stays out of the timed loop, and an exception from it becomes a skipped benchmark instead of
  // ending the program.
  const TokenSession* session;
  try {
    session = &rig().session(stack);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  for (auto _ : state) {
    const auto start = Samples::Clock::now();
    const CK_RV rv = call(*session);
    samples.add(Samples::Clock::now() - start);
    if (rv != CKR_OK) {
      // SkipWithError does not leave the loop by itself, hence the break.
      state.SkipWithError(Pkcs11Error("the timed call", rv).what());
      break;
    }
  }
}

// Times C_SignInit and C_Sign together, as a signature needs both. The 64 bytes are r and s of 32
// bytes each, so the key must be on a curve with a 256-bit order.
CK_RV sign(const TokenSession& s) {
  static const CK_BYTE digest[32] = {0x5a, 0x0f, 0x13, 0x77};
  CK_MECHANISM ecdsa{CKM_ECDSA, nullptr, 0};
  CK_RV rv = s.p11()->C_SignInit(s.handle(), &ecdsa, s.key());
  if (rv != CKR_OK) return rv;
  CK_BYTE signature[64];
  CK_ULONG length = sizeof signature;
  rv = s.p11()->C_Sign(s.handle(), const_cast<CK_BYTE*>(digest), sizeof digest, signature, &length);
  return rv == CKR_OK && length != sizeof signature ? CKR_GENERAL_ERROR : rv;
}

CK_RV find(const TokenSession& s) {
  CK_OBJECT_CLASS certificate = CKO_CERTIFICATE;
  CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &certificate, sizeof certificate}};
  CK_RV rv = s.p11()->C_FindObjectsInit(s.handle(), tmpl, 1);
  if (rv != CKR_OK) return rv;
  CK_OBJECT_HANDLE found[16];
  CK_ULONG count = 0;
  rv = s.p11()->C_FindObjects(s.handle(), found, 16, &count);
  // Ends the search even when C_FindObjects failed: a search left active would make the next
  // C_FindObjectsInit on this shared session fail. The token must hold exactly one certificate
  // object visible to the session.
  const CK_RV final = s.p11()->C_FindObjectsFinal(s.handle());
  if (rv == CKR_OK && count != 1) return CKR_GENERAL_ERROR;
  return rv != CKR_OK ? rv : final;
}

CK_RV getCertificate(const TokenSession& s) {
  CK_BYTE value[2048];
  CK_ATTRIBUTE tmpl[] = {{CKA_VALUE, value, sizeof value}};
  const CK_RV rv = s.p11()->C_GetAttributeValue(s.handle(), s.certificate(), tmpl, 1);
  return rv == CKR_OK && (tmpl[0].ulValueLen == 0 || tmpl[0].ulValueLen == CK_UNAVAILABLE_INFORMATION)
             ? CKR_GENERAL_ERROR
             : rv;
}

CK_RV random1MiB(const TokenSession& s) {
  // Static, so that only the first call allocates it.
  static std::vector<CK_BYTE> buffer(kRandomBytes);
  return s.p11()->C_GenerateRandom(s.handle(), buffer.data(), buffer.size());
}

// ECB: p11-kit's remoting carries no IV of the other AES modes.
CK_RV encryptInit(const TokenSession& s) {
  CK_MECHANISM ecb{CKM_AES_ECB, nullptr, 0};
  return s.p11()->C_EncryptInit(s.handle(), &ecb, s.secretKey());
}

std::vector<CK_BYTE>& plain() {
  static std::vector<CK_BYTE> bytes(kPlainBytes, 0x3C);
  return bytes;
}

// Room for the ciphertext, and a block to spare: p11-kit's remoting refuses
// a final step without room.
std::vector<CK_BYTE>& ciphertext() {
  static std::vector<CK_BYTE> bytes(kPlainBytes + 16);
  return bytes;
}

CK_RV encrypt64KiB(const TokenSession& s) {
  CK_RV rv = encryptInit(s);
  if (rv != CKR_OK) return rv;
  // Room on the way in, bytes written on the way out. ECB does not pad, so 65536 bytes of
  // plaintext must give 65536 of ciphertext.
  CK_ULONG length = ciphertext().size();
  rv = s.p11()->C_Encrypt(s.handle(), plain().data(), plain().size(), ciphertext().data(), &length);
  return rv == CKR_OK && length != kPlainBytes ? CKR_GENERAL_ERROR : rv;
}

// Encrypts 65536 bytes in 64 pieces of 1024. The room offered shrinks as output arrives: 65552 at
// first, 64528 after a first piece that returned 1024 bytes, and 16 for the final step once
// everything is out.
CK_RV encryptParts64KiB(const TokenSession& s) {
  CK_RV rv = encryptInit(s);
  CK_ULONG written = 0;
  for (CK_ULONG offset = 0; rv == CKR_OK && offset < kPlainBytes; offset += kPlainPiece) {
    CK_ULONG length = ciphertext().size() - written;
    rv = s.p11()->C_EncryptUpdate(s.handle(), plain().data() + offset, kPlainPiece, ciphertext().data() + written,
                                  &length);
    written += length;
  }
  if (rv != CKR_OK) return rv;
  CK_ULONG length = ciphertext().size() - written;
  rv = s.p11()->C_EncryptFinal(s.handle(), ciphertext().data() + written, &length);
  // Only the sum is checked, so a module may hold back output until C_EncryptFinal.
  return rv == CKR_OK && written + length != kPlainBytes ? CKR_GENERAL_ERROR : rv;
}

// Slots with a token: what C_Initialize found, checked before timing it.
CK_ULONG tokensFound(CK_FUNCTION_LIST* p11) {
  // Leaves scope on return, before the timed loop calls C_Initialize itself.
  Initialised running(p11);
  CK_ULONG count = 0;
  check(p11->C_GetSlotList(CK_TRUE, nullptr, &count), "C_GetSlotList");
  return count;
}

void timeInitFinalize(benchmark::State& state, Stages& stages, Stack& stack, int devices, Samples& total,
                      Samples& initialize) {
  CK_FUNCTION_LIST* p11;
  try {
    stages.enter(stack, devices);
    p11 = stack.functions();
    const CK_ULONG found = tokensFound(p11);
    // More tokens than devices are accepted; fewer would time a smaller start than the benchmark's
    // name says.
    if (found < static_cast<CK_ULONG>(devices)) {
      state.SkipWithError(("only " + std::to_string(found) + " tokens found").c_str());
      return;
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  for (auto _ : state) {
    const auto start = Samples::Clock::now();
    const CK_RV rv = p11->C_Initialize(nullptr);
    const auto initialised = Samples::Clock::now();
    const CK_RV finalRv = p11->C_Finalize(nullptr);
    const auto end = Samples::Clock::now();
    // Both samples begin at the same instant, so the total includes the initialize time.
    initialize.add(initialised - start);
    total.add(end - start);
    if (rv != CKR_OK || finalRv != CKR_OK) {
      // When both calls fail, the code of C_Initialize is the one reported.
      state.SkipWithError(Pkcs11Error("C_Initialize or C_Finalize", rv != CKR_OK ? rv : finalRv).what());
      break;
    }
  }
}

void registerCalls(const RigAccess& rig, SampleStore& store, const char* stack, const char* operation, int calls,
                   int repetitions, Call call) {
  const std::string benchmark = name(operation, stack);
  // The benchmark keeps this reference, so it must stay valid while later registrations add
  // entries and until the runs end. Repetitions share it: 50 calls repeated 3 times leave up to
  // 150 samples.
  Samples& samples = store[benchmark];
  benchmark::RegisterBenchmark(benchmark.c_str(),
                               [rig, stack, call, &samples](benchmark::State& state) {
                                 timeCalls(state, rig, stack, call, samples);
                               })
      ->Iterations(calls)
      ->Repetitions(repetitions)
      ->ReportAggregatesOnly(true)
      ->Unit(benchmark::kMicrosecond);
}

}  // namespace

void registerCallBenchmarks(const RigAccess& rig, SampleStore& store, const char* stack, int repetitions) {
  registerCalls(rig, store, stack, kSign, kCallsPerRun, repetitions, sign);
  registerCalls(rig, store, stack, kFind, kCallsPerRun, repetitions, find);
  registerCalls(rig, store, stack, kGetCertificate, kCallsPerRun, repetitions, getCertificate);
  registerCalls(rig, store, stack, kRandom, kRandomCallsPerRun, repetitions, random1MiB);
  registerCalls(rig, store, stack, kEncrypt, kEncryptCallsPerRun, repetitions, encrypt64KiB);
  registerCalls(rig, store, stack, kEncryptParts, kEncryptCallsPerRun, repetitions, encryptParts64KiB);
}

// Stages and stack are captured by reference and must outlive the benchmark run. Two entries are
// filled, one for the whole cycle and one for C_Initialize alone.
void registerInitBenchmark(Stages& stages, Stack& stack, SampleStore& store, int devices, int iterations) {
  const std::string benchmark = name(kInitFinalize + std::to_string(devices), stack.name());
  Samples& total = store[benchmark];
  Samples& initialize = store[initializeKey(benchmark)];
  benchmark::RegisterBenchmark(benchmark.c_str(),
                               [&stages, &stack, devices, &total, &initialize](benchmark::State& state) {
                                 timeInitFinalize(state, stages, stack, devices, total, initialize);
                               })
      ->Iterations(iterations)
      ->Unit(benchmark::kMillisecond);
}

}  // namespace bench

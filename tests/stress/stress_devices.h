// Two simulated devices made distinguishable for the stress test: each has
// its own policy and its own HMAC key (a token object under a label naming
// the device), so that a request that reached the wrong device shows in the
// result as well as in the device's request log.
#pragma once

#include <p11-kit/pkcs11.h>

#include <cstdint>
#include <string>
#include <vector>

namespace stress {

using Bytes = std::vector<uint8_t>;

struct StressDevice {
  CK_SLOT_ID slot;
  std::string serial;
  std::string keyLabel;
  Bytes keyValue;
  unsigned char sessionTimeoutMinutes;  // the device's policy value, told apart per device
  Bytes bitcoinSeed;
  CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
  Bytes bitcoinPublicKey;  // of kBitcoinPath, as the device gave it before the threads ran
  // Faults are injected into its answers: a call may fail its exchange
  // (CKR_FUNCTION_FAILED), which ends the thread's round on it.
  bool faulty = false;
};

// The bitcoin key path the threads ask for.
extern const std::vector<unsigned int> kBitcoinPath;

// Serials in slot order (the module numbers slots by ascending serial).
const std::vector<std::string>& stressSerials();

// Describes the device of each of the first `count` slots; its handles and
// public key are still unset.
std::vector<StressDevice> describeDevices(size_t count);

// Through the module, from one thread: gives each device its policy value, its
// key and its bitcoin seed, and fills in the key handles and public keys. `owner` is a logged-in session per
// slot, kept open for the whole test so that every session of the token can
// use the key. Returns a description of the first failure, or "".
std::string prepareDevices(std::vector<StressDevice>& devices, const std::vector<CK_SESSION_HANDLE>& owner);

// Opens and closes `count` sessions on the slot, so that the device's next
// session numbers lie beyond those of a device that has not done so.
std::string skipSessionNumbers(CK_SLOT_ID slot, int count);

// HMAC-SHA256 of data under key, computed on the host.
Bytes hmacSha256(const Bytes& key, const Bytes& data);

}  // namespace stress

/*
 * Gives each simulated device its own key, policy value and bitcoin seed, so that an answer from
 * the wrong device can be recognised. describeDevices computes these values on the host, and
 * prepareDevices then stores them in the devices and records the handles and public keys that come
 * back. Set-up steps report a problem as text, with an empty string for success.
 */
#include "stress_devices.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "vexor_vendor.h"

namespace stress {

const std::vector<unsigned int> kBitcoinPath = {0x8000002C, 0x80000000, 0};

const std::vector<std::string>& stressSerials() {
  static const std::vector<std::string> serials = {"1F0000000009", "3A0000000002"};
  return serials;
}

// Each value is a base plus the slot: slot 0 gets key bytes 0x40, time-out 7 and seed bytes 0x60,
// slot 1 gets 0x41, 8 and 0x61. A count above the number of known serials yields only as many
// devices as there are serials.
std::vector<StressDevice> describeDevices(size_t count) {
  std::vector<StressDevice> devices;
  for (CK_SLOT_ID slot = 0; slot < count && slot < stressSerials().size(); ++slot) {
    StressDevice device;
    device.slot = slot;
    device.serial = stressSerials()[slot];
    device.keyLabel = "stress key of " + device.serial;
    device.keyValue = Bytes(32, static_cast<uint8_t>(0x40 + slot));
    device.sessionTimeoutMinutes = static_cast<unsigned char>(7 + slot);
    device.bitcoinSeed = Bytes(32, static_cast<uint8_t>(0x60 + slot));
    devices.push_back(device);
  }
  return devices;
}

namespace {

std::string createKey(StressDevice& device, CK_SESSION_HANDLE session) {
  CK_OBJECT_CLASS keyClass = CKO_SECRET_KEY;
  CK_KEY_TYPE keyType = CKK_GENERIC_SECRET;
  CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
  // A token object outlives the session that creates it and is visible to the worker threads'
  // sessions. The attributes point straight into the device's own strings and bytes, which must
  // stay put until the call returns.
  CK_ATTRIBUTE tmpl[] = {
      {CKA_CLASS, &keyClass, sizeof keyClass},
      {CKA_KEY_TYPE, &keyType, sizeof keyType},
      {CKA_TOKEN, &yes, 1},
      {CKA_PRIVATE, &no, 1},
      {CKA_SIGN, &yes, 1},
      {CKA_LABEL, device.keyLabel.data(), device.keyLabel.size()},
      {CKA_VALUE, device.keyValue.data(), device.keyValue.size()},
  };
  const CK_RV rv = C_CreateObject(session, tmpl, sizeof tmpl / sizeof tmpl[0], &device.key);
  if (rv != CKR_OK) return "C_CreateObject on slot " + std::to_string(device.slot) + ": " + std::to_string(rv);
  return "";
}

std::string importBitcoinKey(StressDevice& device, CK_SESSION_HANDLE session) {
  const std::string where = " on slot " + std::to_string(device.slot) + ": ";
  uint32_t rv = u32ImportBitcoinKey(session, device.bitcoinSeed.data(), device.bitcoinSeed.size());
  if (rv != CKR_OK) return "u32ImportBitcoinKey" + where + std::to_string(rv);
  std::vector<unsigned int> path = kBitcoinPath;
  // The length goes in as the room available, 65 bytes, and the key is then cut to the length that
  // comes back.
  device.bitcoinPublicKey.resize(65);
  unsigned long length = device.bitcoinPublicKey.size();
  rv = u32GetBitcoinPub(session, path.data(), path.size(), device.bitcoinPublicKey.data(), &length);
  if (rv != CKR_OK) return "u32GetBitcoinPub" + where + std::to_string(rv);
  device.bitcoinPublicKey.resize(length);
  return "";
}

}  // namespace

// Sessions are looked up by slot number, not by position in the device list, so owner needs an
// entry for every slot named. The first failure ends the work and leaves later devices unprepared.
std::string prepareDevices(std::vector<StressDevice>& devices, const std::vector<CK_SESSION_HANDLE>& owner) {
  for (StressDevice& device : devices) {
    const uint32_t rv = u32SetSessionTimeout(device.slot, device.sessionTimeoutMinutes);
    if (rv != CKR_OK) return "u32SetSessionTimeout on slot " + std::to_string(device.slot) + ": " + std::to_string(rv);
    const std::string problem = createKey(device, owner[device.slot]);
    if (!problem.empty()) return problem;
    const std::string bitcoin = importBitcoinKey(device, owner[device.slot]);
    if (!bitcoin.empty()) return bitcoin;
  }
  return "";
}

std::string skipSessionNumbers(CK_SLOT_ID slot, int count) {
  for (int i = 0; i < count; ++i) {
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    CK_RV rv = C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session);
    // The close runs only after a successful open, and one check then covers both calls. Closing
    // at once keeps no more than one of these sessions open.
    if (rv == CKR_OK) rv = C_CloseSession(session);
    if (rv != CKR_OK) return "session " + std::to_string(i) + " on slot " + std::to_string(slot) + ": " + std::to_string(rv);
  }
  return "";
}

Bytes hmacSha256(const Bytes& key, const Bytes& data) {
  // Sized for the largest digest OpenSSL knows, then cut to the 32 bytes of SHA-256.
  Bytes mac(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), mac.data(), &length);
  mac.resize(length);
  return mac;
}

}  // namespace stress

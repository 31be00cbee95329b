// Key pairs wait the key generation timeout ("keytimeout"), every other
// exchange the ordinary one ("timeout"); the simulator holds its answers back
// to show which timeout an exchange had.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "device_keys.h"
#include "logged_in.h"

namespace {

using namespace device_testing;

constexpr uint32_t kGenerateKeyPair = 15;
constexpr uint32_t kSign = 22;
constexpr int kHeldBackMs = 3000;

// A device answers one request at a time: after the module gave up on an
// answer, the device is busy until it has sent it.
void letTheDeviceFinish() { std::this_thread::sleep_for(std::chrono::milliseconds(kHeldBackMs)); }

CK_RV signOnce(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE privateKey) {
  CK_MECHANISM mechanism{CKM_ECDSA, nullptr, 0};
  EXPECT_EQ(C_SignInit(session, &mechanism, privateKey), CKR_OK);
  Bytes hash(32, 0x11), signature(128);
  CK_ULONG length = signature.size();
  return C_Sign(session, hash.data(), hash.size(), signature.data(), &length);
}

TEST(KeyPairTimeout, AKeyPairMayTakeLongerThanAnyOtherExchange) {
  LoggedIn device(R"({"logging": {"enabled": false}, "timeout": 1000, "keytimeout": 10000})");
  device.sim.delayFunction(kSerial, kGenerateKeyPair, kHeldBackMs);
  KeyPair pair = generateEcPair(device.h(), kP256);
  ASSERT_NE(pair.privateKey, CK_INVALID_HANDLE);

  // The ordinary timeout is back: a sign held back as long fails.
  device.sim.delayFunction(kSerial, kSign, kHeldBackMs);
  EXPECT_EQ(signOnce(device.h(), pair.privateKey), CKR_FUNCTION_FAILED);

  letTheDeviceFinish();
  device.sim.delayFunction(kSerial, kSign, 0);
  EXPECT_EQ(signOnce(device.h(), pair.privateKey), CKR_OK);
}

TEST(KeyPairTimeout, AKeyPairLongerThanItsTimeoutFails) {
  LoggedIn device(R"({"logging": {"enabled": false}, "timeout": 10000, "keytimeout": 1000})");
  device.sim.delayFunction(kSerial, kGenerateKeyPair, kHeldBackMs);
  CK_MECHANISM mechanism{CKM_EC_KEY_PAIR_GEN, nullptr, 0};
  Bytes params = kP256;
  CK_BBOOL yes = CK_TRUE;
  CK_ATTRIBUTE publicTemplate[] = {{CKA_EC_PARAMS, params.data(), params.size()}};
  CK_ATTRIBUTE privateTemplate[] = {{CKA_SIGN, &yes, 1}};
  CK_OBJECT_HANDLE publicKey = CK_INVALID_HANDLE, privateKey = CK_INVALID_HANDLE;
  EXPECT_EQ(C_GenerateKeyPair(device.h(), &mechanism, publicTemplate, 1, privateTemplate, 1, &publicKey, &privateKey),
            CKR_FUNCTION_FAILED);
  letTheDeviceFinish();

  // Other exchanges keep their own, longer timeout.
  device.sim.delayFunction(kSerial, kGenerateKeyPair, 0);
  device.sim.delayFunction(kSerial, kSign, kHeldBackMs);
  KeyPair pair = generateEcPair(device.h(), kP256);
  EXPECT_EQ(signOnce(device.h(), pair.privateKey), CKR_OK);
}

}  // namespace

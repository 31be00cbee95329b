// Key pairs wait the key generation timeout ("keytimeout"), every other
// exchange the ordinary one ("timeout"); the simulator holds its answers back
// to show which timeout an exchange had. The ordinary timeout is the normal
// one, which bounds the set-up as well.
#include <gtest/gtest.h>

#include <string>

#include "device_keys.h"
#include "exchange_timeout.h"
#include "logged_in.h"

namespace {

using namespace device_testing;
using testing_support::kExchangeTimeoutMs;
using testing_support::kLateAnswerMs;
using testing_support::kLateMarginMs;

constexpr uint32_t kGenerateKeyPair = 15;
constexpr uint32_t kSign = 22;
constexpr int kShortKeyTimeoutMs = 1000;

std::string configuration(int keyTimeoutMs) {
  return R"({"logging": {"enabled": false}, "timeout": )" + std::to_string(kExchangeTimeoutMs) +
         R"(, "keytimeout": )" + std::to_string(keyTimeoutMs) + "}";
}

CK_RV signOnce(CK_SESSION_HANDLE session, CK_MECHANISM_TYPE type, CK_OBJECT_HANDLE key) {
  CK_MECHANISM mechanism{type, nullptr, 0};
  EXPECT_EQ(C_SignInit(session, &mechanism, key), CKR_OK);
  Bytes hash(32, 0x11), signature(128);
  CK_ULONG length = signature.size();
  return C_Sign(session, hash.data(), hash.size(), signature.data(), &length);
}

TEST(KeyPairTimeout, AKeyPairMayTakeLongerThanAnyOtherExchange) {
  LoggedIn device(configuration(kLateAnswerMs + kLateMarginMs));
  device.sim.delayFunction(kSerial, kGenerateKeyPair, kLateAnswerMs);
  KeyPair pair = generateEcPair(device.h(), kP256);
  ASSERT_NE(pair.privateKey, CK_INVALID_HANDLE);

  // The ordinary timeout is back: a sign held back as long fails.
  device.sim.delayFunction(kSerial, kSign, kLateAnswerMs);
  EXPECT_EQ(signOnce(device.h(), CKM_ECDSA, pair.privateKey), CKR_FUNCTION_FAILED);

  // A device answers one request at a time: after the module gave up on an
  // answer, the device is busy until it has sent it.
  device.sim.waitUntilIdle(kSerial);
  device.sim.delayFunction(kSerial, kSign, 0);
  EXPECT_EQ(signOnce(device.h(), CKM_ECDSA, pair.privateKey), CKR_OK);
}

TEST(KeyPairTimeout, AKeyPairLongerThanItsTimeoutFails) {
  LoggedIn device(configuration(kShortKeyTimeoutMs));
  // The key the signature below needs, imported: every key pair of this
  // process has the short timeout.
  const CK_OBJECT_HANDLE macKey = createSecretKey(device.h(), CKK_GENERIC_SECRET, Bytes(32, 0x5C));
  device.sim.delayFunction(kSerial, kGenerateKeyPair, kShortKeyTimeoutMs + kLateMarginMs);
  CK_MECHANISM mechanism{CKM_EC_KEY_PAIR_GEN, nullptr, 0};
  Bytes params = kP256;
  CK_BBOOL yes = CK_TRUE;
  CK_ATTRIBUTE publicTemplate[] = {{CKA_EC_PARAMS, params.data(), params.size()}};
  CK_ATTRIBUTE privateTemplate[] = {{CKA_SIGN, &yes, 1}};
  CK_OBJECT_HANDLE publicKey = CK_INVALID_HANDLE, privateKey = CK_INVALID_HANDLE;
  EXPECT_EQ(C_GenerateKeyPair(device.h(), &mechanism, publicTemplate, 1, privateTemplate, 1, &publicKey, &privateKey),
            CKR_FUNCTION_FAILED);
  device.sim.waitUntilIdle(kSerial);

  // Other exchanges keep their own, longer timeout.
  device.sim.delayFunction(kSerial, kGenerateKeyPair, 0);
  device.sim.delayFunction(kSerial, kSign, kShortKeyTimeoutMs + kLateMarginMs);
  EXPECT_EQ(signOnce(device.h(), CKM_SHA256_HMAC, macKey), CKR_OK);
}

}  // namespace

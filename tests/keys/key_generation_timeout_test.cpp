// Key generations (key pairs, secret keys, domain parameters) wait the key
// generation timeout ("keytimeout", 65 s unless configured), every other
// exchange the ordinary one ("timeout"); the simulator holds its answers
// back to show which timeout an exchange had. The ordinary timeout is the
// normal one, which bounds the set-up as well.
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

constexpr uint32_t kGenerateKey = 1;
constexpr uint32_t kGenerateKeyPair = 15;
constexpr uint32_t kSign = 22;
constexpr int kShortKeyTimeoutMs = 1000;

std::string configuration(int keyTimeoutMs) {
  return R"({"logging": {"enabled": false}, "timeout": )" + std::to_string(kExchangeTimeoutMs) + R"(, "keytimeout": )" +
         std::to_string(keyTimeoutMs) + "}";
}

CK_RV macOnce(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key) {
  CK_MECHANISM mechanism{CKM_SHA256_HMAC, nullptr, 0};
  EXPECT_EQ(C_SignInit(session, &mechanism, key), CKR_OK);
  Bytes data(32, 0x11), mac(32);
  CK_ULONG length = mac.size();
  return C_Sign(session, data.data(), data.size(), mac.data(), &length);
}

// One kind of key generation, through its own call; the object it made is
// checked where it succeeded.
struct Generation {
  const char* name;
  uint32_t function;
  CK_RV (*generate)(CK_SESSION_HANDLE session);
};

void PrintTo(const Generation& generation, std::ostream* out) { *out << generation.name; }

CK_RV ecKeyPair(CK_SESSION_HANDLE session) {
  CK_MECHANISM mechanism{CKM_EC_KEY_PAIR_GEN, nullptr, 0};
  Bytes params = kP256;
  CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
  CK_ATTRIBUTE publicTemplate[] = {{CKA_TOKEN, &no, 1}, {CKA_EC_PARAMS, params.data(), params.size()}};
  CK_ATTRIBUTE privateTemplate[] = {{CKA_TOKEN, &no, 1}, {CKA_SIGN, &yes, 1}};
  CK_OBJECT_HANDLE publicKey = CK_INVALID_HANDLE, privateKey = CK_INVALID_HANDLE;
  const CK_RV rv =
      C_GenerateKeyPair(session, &mechanism, publicTemplate, 2, privateTemplate, 2, &publicKey, &privateKey);
  if (rv == CKR_OK) {
    EXPECT_EQ(ulongAttribute(session, privateKey, CKA_CLASS), CKO_PRIVATE_KEY);
  }
  return rv;
}

CK_RV aesKey(CK_SESSION_HANDLE session) {
  CK_MECHANISM mechanism{CKM_AES_KEY_GEN, nullptr, 0};
  CK_ULONG length = 32;
  CK_BBOOL no = CK_FALSE;
  CK_ATTRIBUTE tmpl[] = {{CKA_VALUE_LEN, &length, sizeof length}, {CKA_TOKEN, &no, 1}};
  CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
  const CK_RV rv = C_GenerateKey(session, &mechanism, tmpl, 2, &key);
  if (rv == CKR_OK) {
    EXPECT_EQ(ulongAttribute(session, key, CKA_KEY_TYPE), CKK_AES);
  }
  return rv;
}

// Diffie-Hellman domain parameters, which take a device seconds at 2048
// bits; small ones here, the device's delay stands for the time.
CK_RV dhParameters(CK_SESSION_HANDLE session) {
  CK_MECHANISM mechanism{CKM_DH_PKCS_PARAMETER_GEN, nullptr, 0};
  CK_ULONG bits = 512;
  CK_BBOOL no = CK_FALSE;
  CK_ATTRIBUTE tmpl[] = {{CKA_PRIME_BITS, &bits, sizeof bits}, {CKA_TOKEN, &no, 1}};
  CK_OBJECT_HANDLE parameters = CK_INVALID_HANDLE;
  const CK_RV rv = C_GenerateKey(session, &mechanism, tmpl, 2, &parameters);
  if (rv == CKR_OK) {
    EXPECT_EQ(ulongAttribute(session, parameters, CKA_CLASS), CKO_DOMAIN_PARAMETERS);
  }
  return rv;
}

const Generation kGenerations[] = {
    {"KeyPair", kGenerateKeyPair, ecKeyPair},
    {"SecretKey", kGenerateKey, aesKey},
    {"DhParameters", kGenerateKey, dhParameters},
};

class KeyGenerationTimeout : public ::testing::TestWithParam<Generation> {};

// With the default settings: a generation answered long after the ordinary
// timeout succeeds.
TEST_P(KeyGenerationTimeout, AGenerationMayTakeLongerThanAnyOtherExchange) {
  LoggedIn device;
  const CK_OBJECT_HANDLE macKey = createSecretKey(device.h(), CKK_GENERIC_SECRET, Bytes(32, 0x5C));
  device.sim.delayFunction(kSerial, GetParam().function, kLateAnswerMs);
  EXPECT_EQ(GetParam().generate(device.h()), CKR_OK);

  // The ordinary timeout is back: a signature held back as long fails.
  device.sim.delayFunction(kSerial, kSign, kLateAnswerMs);
  EXPECT_EQ(macOnce(device.h(), macKey), CKR_FUNCTION_FAILED);

  // A device answers one request at a time: after the module gave up on an
  // answer, the device is busy until it has sent it.
  device.sim.waitUntilIdle(kSerial);
  device.sim.delayFunction(kSerial, kSign, 0);
  EXPECT_EQ(macOnce(device.h(), macKey), CKR_OK);
}

TEST_P(KeyGenerationTimeout, AGenerationLongerThanItsTimeoutFails) {
  LoggedIn device(configuration(kShortKeyTimeoutMs));
  // The key the signature below needs, imported: every key generation of
  // this process has the short timeout.
  const CK_OBJECT_HANDLE macKey = createSecretKey(device.h(), CKK_GENERIC_SECRET, Bytes(32, 0x5C));
  device.sim.delayFunction(kSerial, GetParam().function, kShortKeyTimeoutMs + kLateMarginMs);
  EXPECT_EQ(GetParam().generate(device.h()), CKR_FUNCTION_FAILED);
  device.sim.waitUntilIdle(kSerial);

  // Other exchanges keep their own, longer timeout.
  device.sim.delayFunction(kSerial, GetParam().function, 0);
  device.sim.delayFunction(kSerial, kSign, kShortKeyTimeoutMs + kLateMarginMs);
  EXPECT_EQ(macOnce(device.h(), macKey), CKR_OK);
}

INSTANTIATE_TEST_SUITE_P(Generations, KeyGenerationTimeout, ::testing::ValuesIn(kGenerations),
                         [](const ::testing::TestParamInfo<Generation>& info) { return std::string(info.param.name); });

}  // namespace

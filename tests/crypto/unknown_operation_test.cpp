// An Init or step answered after its caller gave up (the device slow, or
// busy with another program's long exchange) may have left an operation
// running on the device, which then refuses the session's next Init with
// CKR_OPERATION_ACTIVE. The module, not knowing whether one runs, ends it
// there and sends the Init again, so that the session goes on; an operation
// that the caller started itself is never ended for it.
#include <gtest/gtest.h>

#include "device_keys.h"
#include "exchange_timeout.h"
#include "logged_in.h"
#include "vexor.pb.h"

namespace {

using namespace device_testing;
using testing_support::kLateAnswerMs;

const Bytes kHash(32, 0x42);
const Bytes kBlock(16, 0x61);

// The keys of the operations, made once per test before any fault.
struct Keys {
  KeyPair ec;
  CK_OBJECT_HANDLE aes = CK_INVALID_HANDLE;
  CK_OBJECT_HANDLE mac = CK_INVALID_HANDLE;
  Bytes signature;  // of kHash by ec
};

using Call = CK_RV (*)(CK_SESSION_HANDLE session, const Keys& keys);

// One kind of operation: its Init, and the calls that finish it.
struct Operation {
  const char* name;
  uint32_t initFunction;
  Call init;
  Call finish;
};

void PrintTo(const Operation& operation, std::ostream* out) { *out << operation.name; }

CK_MECHANISM g_ecdsa{CKM_ECDSA, nullptr, 0};
CK_MECHANISM g_aesEcb{CKM_AES_ECB, nullptr, 0};
CK_MECHANISM g_sha256{CKM_SHA256, nullptr, 0};
CK_MECHANISM g_hmac{CKM_SHA256_HMAC, nullptr, 0};

CK_RV sign(CK_SESSION_HANDLE h, const Keys&) {
  Bytes hash = kHash, signature(128);
  CK_ULONG length = signature.size();
  const CK_RV rv = C_Sign(h, hash.data(), hash.size(), signature.data(), &length);
  if (rv == CKR_OK) {
    EXPECT_EQ(length, 64u);
  }
  return rv;
}

CK_RV verify(CK_SESSION_HANDLE h, const Keys& keys) {
  Bytes hash = kHash, signature = keys.signature;
  return C_Verify(h, hash.data(), hash.size(), signature.data(), signature.size());
}

CK_RV encrypt(CK_SESSION_HANDLE h, const Keys&) {
  Bytes block = kBlock, out(16);
  CK_ULONG length = out.size();
  return C_Encrypt(h, block.data(), block.size(), out.data(), &length);
}

CK_RV decrypt(CK_SESSION_HANDLE h, const Keys&) {
  Bytes block = kBlock, out(16);
  CK_ULONG length = out.size();
  return C_Decrypt(h, block.data(), block.size(), out.data(), &length);
}

CK_RV digest(CK_SESSION_HANDLE h, const Keys&) {
  Bytes data = kBlock, out(32);
  CK_ULONG length = out.size();
  const CK_RV rv = C_Digest(h, data.data(), data.size(), out.data(), &length);
  if (rv == CKR_OK) {
    EXPECT_EQ(length, 32u);
  }
  return rv;
}

CK_RV find(CK_SESSION_HANDLE h, const Keys& keys) {
  CK_OBJECT_HANDLE found[16];
  CK_ULONG count = 0;
  const CK_RV rv = C_FindObjects(h, found, 16, &count);
  if (rv != CKR_OK) return rv;
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(found[0], keys.aes);
  return C_FindObjectsFinal(h);
}

CK_KEY_TYPE g_aesType = CKK_AES;
CK_ATTRIBUTE g_aesKeys{CKA_KEY_TYPE, &g_aesType, sizeof g_aesType};

const Operation kOperations[] = {
    {"Sign", FN_SIGN_INIT, [](CK_SESSION_HANDLE h, const Keys& k) { return C_SignInit(h, &g_ecdsa, k.ec.privateKey); },
     sign},
    {"Verify", FN_VERIFY_INIT,
     [](CK_SESSION_HANDLE h, const Keys& k) { return C_VerifyInit(h, &g_ecdsa, k.ec.publicKey); }, verify},
    {"Encrypt", FN_ENCRYPT_INIT, [](CK_SESSION_HANDLE h, const Keys& k) { return C_EncryptInit(h, &g_aesEcb, k.aes); },
     encrypt},
    {"Decrypt", FN_DECRYPT_INIT, [](CK_SESSION_HANDLE h, const Keys& k) { return C_DecryptInit(h, &g_aesEcb, k.aes); },
     decrypt},
    {"Digest", FN_DIGEST_INIT, [](CK_SESSION_HANDLE h, const Keys&) { return C_DigestInit(h, &g_sha256); }, digest},
    {"Find", FN_FIND_OBJECTS_INIT, [](CK_SESSION_HANDLE h, const Keys&) { return C_FindObjectsInit(h, &g_aesKeys, 1); },
     find},
};

Keys makeKeys(CK_SESSION_HANDLE h) {
  Keys keys;
  keys.ec = generateEcPair(h, kP256);
  keys.aes = createSecretKey(h, CKK_AES, Bytes(16, 0x6B));
  keys.mac = createSecretKey(h, CKK_GENERIC_SECRET, Bytes(32, 0x5C));
  EXPECT_EQ(C_SignInit(h, &g_ecdsa, keys.ec.privateKey), CKR_OK);
  Bytes hash = kHash;
  keys.signature.resize(128);
  CK_ULONG length = keys.signature.size();
  EXPECT_EQ(C_Sign(h, hash.data(), hash.size(), keys.signature.data(), &length), CKR_OK);
  keys.signature.resize(length);
  return keys;
}

class UnknownOperation : public ::testing::TestWithParam<Operation> {};

TEST_P(UnknownOperation, AnInitAnsweredAfterItsTimeOutLeavesTheSessionUsable) {
  const Operation& operation = GetParam();
  LoggedIn device;
  const Keys keys = makeKeys(device.h());
  device.sim.injectFaultInto(kSerial, operation.initFunction, devsim::Fault::LateAnswer, 1, kLateAnswerMs);
  EXPECT_EQ(operation.init(device.h(), keys), CKR_FUNCTION_FAILED);
  // The late answer is out: the device runs the operation it started.
  device.sim.waitUntilIdle(kSerial);
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(operation.init(device.h(), keys), CKR_OK) << "round " << round;
    EXPECT_EQ(operation.finish(device.h(), keys), CKR_OK) << "round " << round;
  }
}

TEST_P(UnknownOperation, AnInitWhileTheCallersOwnOperationRunsIsRefused) {
  const Operation& operation = GetParam();
  LoggedIn device;
  const Keys keys = makeKeys(device.h());
  ASSERT_EQ(operation.init(device.h(), keys), CKR_OK);
  device.clearRequests();
  EXPECT_EQ(operation.init(device.h(), keys), CKR_OPERATION_ACTIVE);
  // Only the Init went: the caller's operation runs on.
  EXPECT_EQ(device.requests().size(), 1u);
  EXPECT_EQ(operation.finish(device.h(), keys), CKR_OK);
}

INSTANTIATE_TEST_SUITE_P(Operations, UnknownOperation, ::testing::ValuesIn(kOperations),
                         [](const ::testing::TestParamInfo<Operation>& info) { return std::string(info.param.name); });

// A step whose answer was lost: the device may have taken the part, so that
// its operation runs on, in parts.
struct LostStep {
  const char* name;
  uint32_t stepFunction;
  Call init;
  Call step;
  Call finish;
};

void PrintTo(const LostStep& lost, std::ostream* out) { *out << lost.name; }

const LostStep kLostSteps[] = {
    {"SignUpdate", FN_SIGN_UPDATE, [](CK_SESSION_HANDLE h, const Keys& k) { return C_SignInit(h, &g_hmac, k.mac); },
     [](CK_SESSION_HANDLE h, const Keys&) {
       Bytes part = kBlock;
       return C_SignUpdate(h, part.data(), part.size());
     },
     [](CK_SESSION_HANDLE h, const Keys&) {
       Bytes data = kBlock, mac(32);
       CK_ULONG length = mac.size();
       return C_Sign(h, data.data(), data.size(), mac.data(), &length);
     }},
    {"DigestUpdate", FN_DIGEST_UPDATE, [](CK_SESSION_HANDLE h, const Keys&) { return C_DigestInit(h, &g_sha256); },
     [](CK_SESSION_HANDLE h, const Keys&) {
       Bytes part = kBlock;
       return C_DigestUpdate(h, part.data(), part.size());
     },
     digest},
    {"FindObjects", FN_FIND_OBJECTS,
     [](CK_SESSION_HANDLE h, const Keys&) { return C_FindObjectsInit(h, &g_aesKeys, 1); },
     [](CK_SESSION_HANDLE h, const Keys&) {
       CK_OBJECT_HANDLE found[4];
       CK_ULONG count = 0;
       return C_FindObjects(h, found, 4, &count);
     },
     find},
};

class LostStepAnswer : public ::testing::TestWithParam<LostStep> {};

TEST_P(LostStepAnswer, TheNextInitInTheSessionWorks) {
  const LostStep& lost = GetParam();
  LoggedIn device;
  const Keys keys = makeKeys(device.h());
  ASSERT_EQ(lost.init(device.h(), keys), CKR_OK);
  device.sim.injectFaultInto(kSerial, lost.stepFunction, devsim::Fault::LateAnswer, 1, kLateAnswerMs);
  EXPECT_EQ(lost.step(device.h(), keys), CKR_FUNCTION_FAILED);
  device.sim.waitUntilIdle(kSerial);
  EXPECT_EQ(lost.init(device.h(), keys), CKR_OK);
  EXPECT_EQ(lost.finish(device.h(), keys), CKR_OK);
}

INSTANTIATE_TEST_SUITE_P(Steps, LostStepAnswer, ::testing::ValuesIn(kLostSteps),
                         [](const ::testing::TestParamInfo<LostStep>& info) { return std::string(info.param.name); });

// A device that runs one operation at a time in a session refuses any other
// Init while the one a late answer started runs: that one is ended too.
TEST(UnknownOperation, ASearchAfterALateSignInitAnswerWorks) {
  LoggedIn device;
  const Keys keys = makeKeys(device.h());
  device.sim.injectFaultInto(kSerial, FN_SIGN_INIT, devsim::Fault::LateAnswer, 1, kLateAnswerMs);
  EXPECT_EQ(C_SignInit(device.h(), &g_ecdsa, keys.ec.privateKey), CKR_FUNCTION_FAILED);
  device.sim.waitUntilIdle(kSerial);
  EXPECT_EQ(C_FindObjectsInit(device.h(), &g_aesKeys, 1), CKR_OK);
  EXPECT_EQ(find(device.h(), keys), CKR_OK);
  EXPECT_EQ(C_SignInit(device.h(), &g_ecdsa, keys.ec.privateKey), CKR_OK);
  EXPECT_EQ(sign(device.h(), keys), CKR_OK);
}

}  // namespace

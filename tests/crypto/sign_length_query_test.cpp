// The length query of C_Sign and C_SignFinal (no signature buffer) is
// answered by the module without asking the device. It gives 512 only while
// the session has a signing operation: from a successful C_SignInit until
// the device ends the operation or refuses a part; otherwise
// CKR_OPERATION_NOT_INITIALIZED, as PKCS#11 has it. Only the device's answers
// count: one whose answer was lost leaves it unknown, so the query is
// answered and the device, whose operation still runs, signs.
#include <gtest/gtest.h>

#include <functional>
#include <tuple>

#include "crafted_answer.h"
#include "device_keys.h"
#include "logged_in.h"
#include "vexor.pb.h"

namespace {

using namespace device_testing;

CK_BYTE g_data[24] = {1, 2, 3, 4};

// What happened to the session's signing operation before the query, and,
// where the device's operation still runs, the call that ends it with a
// signature after the query.
struct Lifecycle {
  const char* name;
  std::function<void(LoggedIn&, CK_OBJECT_HANDLE key)> steps;
  CK_RV expected;
  std::function<CK_RV(LoggedIn&)> finish = nullptr;
};

void signInit(LoggedIn& device, CK_OBJECT_HANDLE key) {
  CK_MECHANISM hmac{CKM_SHA256_HMAC, nullptr, 0};
  ASSERT_EQ(C_SignInit(device.h(), &hmac, key), CKR_OK);
}

// C_Sign into a buffer of that many bytes.
CK_RV signInto(LoggedIn& device, CK_ULONG capacity) {
  CK_BYTE mac[32];
  CK_ULONG length = capacity;
  return C_Sign(device.h(), g_data, sizeof g_data, mac, &length);
}

// C_Sign of an input that no single request carries.
CK_RV signBeyondOneRequest(LoggedIn& device, CK_ULONG capacity) {
  Bytes data(3000, 0x42);
  CK_BYTE signature[128];
  CK_ULONG length = capacity;
  return C_Sign(device.h(), data.data(), data.size(), signature, &length);
}

CK_RV signFinalInto(LoggedIn& device) {
  CK_BYTE mac[32];
  CK_ULONG length = sizeof mac;
  return C_SignFinal(device.h(), mac, &length);
}

// The answer to the next request of that function is lost: none comes, or
// the connection drops before it is whole.
void loseAnswerTo(LoggedIn& device, uint32_t function, devsim::Fault fault) {
  device.sim.injectFaultInto(kSerial, function, fault);
}

void signInitAnswerLost(LoggedIn& device, CK_OBJECT_HANDLE key, devsim::Fault fault) {
  loseAnswerTo(device, FN_SIGN_INIT, fault);
  CK_MECHANISM hmac{CKM_SHA256_HMAC, nullptr, 0};
  ASSERT_EQ(C_SignInit(device.h(), &hmac, key), CKR_FUNCTION_FAILED);
}

void signUpdateAnswerLost(LoggedIn& device, CK_OBJECT_HANDLE key, devsim::Fault fault) {
  signInit(device, key);
  loseAnswerTo(device, FN_SIGN_UPDATE, fault);
  ASSERT_EQ(C_SignUpdate(device.h(), g_data, sizeof g_data), CKR_FUNCTION_FAILED);
}

const Lifecycle kLifecycles[] = {
    {"NoSignInit", [](LoggedIn&, CK_OBJECT_HANDLE) {}, CKR_OPERATION_NOT_INITIALIZED},
    {"SignInit", signInit, CKR_OK},
    {"RefusedSignInit",
     [](LoggedIn& device, CK_OBJECT_HANDLE) {
       CK_MECHANISM hmac{CKM_SHA256_HMAC, nullptr, 0};
       ASSERT_NE(C_SignInit(device.h(), &hmac, 0x7FFF), CKR_OK);
     },
     CKR_OPERATION_NOT_INITIALIZED},
    {"SignInitInAnotherSession",
     [](LoggedIn&, CK_OBJECT_HANDLE key) {
       testing_support::Session other(0);
       CK_MECHANISM hmac{CKM_SHA256_HMAC, nullptr, 0};
       ASSERT_EQ(C_SignInit(other.handle(), &hmac, key), CKR_OK);
     },
     CKR_OPERATION_NOT_INITIALIZED},
    {"Signed",
     [](LoggedIn& device, CK_OBJECT_HANDLE key) {
       signInit(device, key);
       ASSERT_EQ(signInto(device, 32), CKR_OK);
     },
     CKR_OPERATION_NOT_INITIALIZED},
    {"SignBufferTooSmall",
     [](LoggedIn& device, CK_OBJECT_HANDLE key) {
       signInit(device, key);
       ASSERT_EQ(signInto(device, 4), CKR_BUFFER_TOO_SMALL);
     },
     CKR_OK},
    {"SignRefused",
     [](LoggedIn& device, CK_OBJECT_HANDLE key) {
       signInit(device, key);
       answerNextWith(device, CKR_DATA_LEN_RANGE);
       ASSERT_EQ(signInto(device, 32), CKR_DATA_LEN_RANGE);
     },
     CKR_OPERATION_NOT_INITIALIZED},
    {"Updated",
     [](LoggedIn& device, CK_OBJECT_HANDLE key) {
       signInit(device, key);
       ASSERT_EQ(C_SignUpdate(device.h(), g_data, sizeof g_data), CKR_OK);
     },
     CKR_OK},
    {"UpdateRefused",
     [](LoggedIn& device, CK_OBJECT_HANDLE key) {
       signInit(device, key);
       answerNextWith(device, CKR_DATA_LEN_RANGE);
       ASSERT_EQ(C_SignUpdate(device.h(), g_data, sizeof g_data), CKR_DATA_LEN_RANGE);
     },
     CKR_OPERATION_NOT_INITIALIZED},
    {"Finished",
     [](LoggedIn& device, CK_OBJECT_HANDLE key) {
       signInit(device, key);
       ASSERT_EQ(C_SignUpdate(device.h(), g_data, sizeof g_data), CKR_OK);
       CK_BYTE mac[32];
       CK_ULONG length = sizeof mac;
       ASSERT_EQ(C_SignFinal(device.h(), mac, &length), CKR_OK);
     },
     CKR_OPERATION_NOT_INITIALIZED},
    // Beyond one request, a MAC is made in parts, which ends the operation
    // as one request would; a buffer too small keeps it, the MAC held.
    {"SignedInParts",
     [](LoggedIn& device, CK_OBJECT_HANDLE key) {
       signInit(device, key);
       ASSERT_EQ(signBeyondOneRequest(device, 32), CKR_OK);
     },
     CKR_OPERATION_NOT_INITIALIZED},
    {"SignedInPartsBufferTooSmall",
     [](LoggedIn& device, CK_OBJECT_HANDLE key) {
       signInit(device, key);
       ASSERT_EQ(signBeyondOneRequest(device, 4), CKR_BUFFER_TOO_SMALL);
     },
     CKR_OK, [](LoggedIn& device) { return signInto(device, 32); }},
    // A raw signature has no parts: such an input is out of range, and the
    // refusal ends the operation.
    {"RawSignOverRequestLimit",
     [](LoggedIn& device, CK_OBJECT_HANDLE) {
       KeyPair pair = generateRsaPair(device.h(), 1024);
       CK_MECHANISM raw{CKM_RSA_PKCS, nullptr, 0};
       ASSERT_EQ(C_SignInit(device.h(), &raw, pair.privateKey), CKR_OK);
       ASSERT_EQ(signBeyondOneRequest(device, 128), CKR_DATA_LEN_RANGE);
     },
     CKR_OPERATION_NOT_INITIALIZED},
    {"SignInitUnanswered",
     [](LoggedIn& device, CK_OBJECT_HANDLE key) { signInitAnswerLost(device, key, devsim::Fault::NoAnswer); }, CKR_OK,
     [](LoggedIn& device) { return signInto(device, 32); }},
    {"SignInitDisconnected",
     [](LoggedIn& device, CK_OBJECT_HANDLE key) { signInitAnswerLost(device, key, devsim::Fault::Disconnect); }, CKR_OK,
     [](LoggedIn& device) { return signInto(device, 32); }},
    {"SignUpdateUnanswered",
     [](LoggedIn& device, CK_OBJECT_HANDLE key) { signUpdateAnswerLost(device, key, devsim::Fault::NoAnswer); }, CKR_OK,
     signFinalInto},
    {"SignUpdateDisconnected",
     [](LoggedIn& device, CK_OBJECT_HANDLE key) { signUpdateAnswerLost(device, key, devsim::Fault::Disconnect); },
     CKR_OK, signFinalInto},
    // A success without the signature does not fit the call: it was no
    // answer to it (another request's, it may be), and the device's own is
    // unknown.
    {"SignAnswerWithoutSignature",
     [](LoggedIn& device, CK_OBJECT_HANDLE key) {
       signInit(device, key);
       answerNextWith(device, CKR_OK);
       ASSERT_EQ(signInto(device, 32), CKR_DEVICE_ERROR);
     },
     CKR_OK},
};

// The two queries: C_Sign and C_SignFinal without a buffer.
struct Query {
  const char* name;
  CK_RV (*call)(CK_SESSION_HANDLE, CK_ULONG*);
};

const Query kQueries[] = {
    {"Sign", [](CK_SESSION_HANDLE h, CK_ULONG* length) { return C_Sign(h, g_data, sizeof g_data, nullptr, length); }},
    {"SignFinal", [](CK_SESSION_HANDLE h, CK_ULONG* length) { return C_SignFinal(h, nullptr, length); }},
};

class SignLengthQuery : public ::testing::TestWithParam<std::tuple<Lifecycle, Query>> {};

TEST_P(SignLengthQuery, AnswersOnlyWhileASigningOperationRuns) {
  const Lifecycle& lifecycle = std::get<0>(GetParam());
  const Query& query = std::get<1>(GetParam());
  LoggedIn device;
  CK_OBJECT_HANDLE key = createSecretKey(device.h(), CKK_GENERIC_SECRET, Bytes(32, 0x5C));
  lifecycle.steps(device, key);
  device.clearRequests();

  CK_ULONG length = 3;
  EXPECT_EQ(query.call(device.h(), &length), lifecycle.expected);
  EXPECT_EQ(length, lifecycle.expected == CKR_OK ? 512u : 3u);
  EXPECT_TRUE(device.requests().empty());
  if (lifecycle.finish) {
    EXPECT_EQ(lifecycle.finish(device), CKR_OK);
  }
}

INSTANTIATE_TEST_SUITE_P(Crypto, SignLengthQuery,
                         ::testing::Combine(::testing::ValuesIn(kLifecycles), ::testing::ValuesIn(kQueries)),
                         [](const ::testing::TestParamInfo<std::tuple<Lifecycle, Query>>& info) {
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

}  // namespace

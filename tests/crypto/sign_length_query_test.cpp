// The length query of C_Sign and C_SignFinal (no signature buffer) is
// answered by the module without asking the device. It gives 512 only while
// the session has a signing operation: from a successful C_SignInit until
// the operation ends or fails; otherwise CKR_OPERATION_NOT_INITIALIZED, as
// PKCS#11 has it.
#include <gtest/gtest.h>

#include <functional>
#include <tuple>

#include "crafted_answer.h"
#include "device_keys.h"
#include "logged_in.h"

namespace {

using namespace device_testing;

CK_BYTE g_data[24] = {1, 2, 3, 4};

// What happened to the session's signing operation before the query.
struct Lifecycle {
  const char* name;
  std::function<void(LoggedIn&, CK_OBJECT_HANDLE key)> steps;
  CK_RV expected;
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
}

INSTANTIATE_TEST_SUITE_P(Crypto, SignLengthQuery,
                         ::testing::Combine(::testing::ValuesIn(kLifecycles), ::testing::ValuesIn(kQueries)),
                         [](const ::testing::TestParamInfo<std::tuple<Lifecycle, Query>>& info) {
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

}  // namespace

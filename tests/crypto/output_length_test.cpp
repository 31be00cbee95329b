// The caller's output length after a device answer: what arrived, never the
// value the caller passed in.
#include <gtest/gtest.h>

#include <functional>

#include "crafted_answer.h"
#include "device_keys.h"
#include "logged_in.h"

namespace {

using namespace device_testing;

struct OutputCase {
  const char* name;
  std::function<CK_RV(CK_SESSION_HANDLE, CK_BYTE*, CK_ULONG*)> call;
  // The update and final steps of encryption and decryption: an empty output
  // is routine, and may come as no field at all.
  bool mayBeEmpty = false;
};

CK_BYTE g_input[16];

const OutputCase kOutputCalls[] = {
    {"Encrypt", [](CK_SESSION_HANDLE h, CK_BYTE* out, CK_ULONG* length) { return C_Encrypt(h, g_input, 16, out, length); }},
    {"EncryptUpdate",
     [](CK_SESSION_HANDLE h, CK_BYTE* out, CK_ULONG* length) { return C_EncryptUpdate(h, g_input, 16, out, length); },
     true},
    {"EncryptFinal", [](CK_SESSION_HANDLE h, CK_BYTE* out, CK_ULONG* length) { return C_EncryptFinal(h, out, length); },
     true},
    {"Decrypt", [](CK_SESSION_HANDLE h, CK_BYTE* out, CK_ULONG* length) { return C_Decrypt(h, g_input, 16, out, length); }},
    {"DecryptFinal", [](CK_SESSION_HANDLE h, CK_BYTE* out, CK_ULONG* length) { return C_DecryptFinal(h, out, length); },
     true},
    {"Sign", [](CK_SESSION_HANDLE h, CK_BYTE* out, CK_ULONG* length) { return C_Sign(h, g_input, 16, out, length); }},
    {"SignFinal", [](CK_SESSION_HANDLE h, CK_BYTE* out, CK_ULONG* length) { return C_SignFinal(h, out, length); }},
    {"DigestFinal", [](CK_SESSION_HANDLE h, CK_BYTE* out, CK_ULONG* length) { return C_DigestFinal(h, out, length); }},
};

class OutputLength : public ::testing::TestWithParam<OutputCase> {};

// A success without output bytes or a length passes nothing off as output:
// it is an output of 0 bytes where the output may be empty, elsewhere a
// device error.
TEST_P(OutputLength, ASuccessWithNothingPassesNothingOffAsOutput) {
  LoggedIn device;
  answerNextWith(device, CKR_OK);
  CK_BYTE out[32];
  CK_ULONG length = sizeof out;
  const CK_RV rv = GetParam().call(device.h(), out, &length);
  if (GetParam().mayBeEmpty) {
    EXPECT_EQ(rv, CKR_OK);
    EXPECT_EQ(length, 0u);
  } else {
    EXPECT_EQ(rv, CKR_DEVICE_ERROR);
    EXPECT_EQ(length, sizeof out);
  }
}

TEST_P(OutputLength, AnEmptyOutputIsLengthZero) {
  LoggedIn device;
  answerNextWith(device, CKR_OK, devsim::ProtoWriter().bytes(3, Bytes()));
  CK_BYTE out[32];
  CK_ULONG length = sizeof out;
  EXPECT_EQ(GetParam().call(device.h(), out, &length), CKR_OK);
  EXPECT_EQ(length, 0u);
}

TEST_P(OutputLength, IsTheBytesThatArrived) {
  LoggedIn device;
  answerNextWith(device, CKR_OK, devsim::ProtoWriter().bytes(3, Bytes(20, 0x42)).varint(4, 20));
  CK_BYTE out[32] = {};
  CK_ULONG length = sizeof out;
  EXPECT_EQ(GetParam().call(device.h(), out, &length), CKR_OK);
  EXPECT_EQ(length, 20u);
  EXPECT_EQ(out[19], 0x42);
  EXPECT_EQ(out[20], 0);
}

TEST_P(OutputLength, ARefusalKeepsTheCallersLength) {
  LoggedIn device;
  answerNextWith(device, CKR_KEY_HANDLE_INVALID);
  CK_BYTE out[32];
  CK_ULONG length = sizeof out;
  EXPECT_EQ(GetParam().call(device.h(), out, &length), CKR_KEY_HANDLE_INVALID);
  EXPECT_EQ(length, sizeof out);
}

INSTANTIATE_TEST_SUITE_P(Crypto, OutputLength, ::testing::ValuesIn(kOutputCalls),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

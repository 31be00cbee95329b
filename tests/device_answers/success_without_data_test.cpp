// A device that answers "success" and nothing else to a call that returns
// data: the call must not pass the caller's untouched buffers, or nothing at
// all, off as the device's output. Each such answer is CKR_DEVICE_ERROR
// (a vendor call that returns bool answers false), with the reason in the
// module log. A result that is empty for real stays a success; so does such
// an answer to the update and final steps of encryption and decryption,
// whose output is routinely empty (a block held back, the end of an
// unpadded mode, a last block of padding only): an output of 0 bytes.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "crafted_answer.h"
#include "device_keys.h"
#include "logged_in.h"
#include "vexor_vendor.h"

namespace {

using namespace device_testing;

// The log file is read back from the rig's directory, so its name must match the one the tests
// read.
constexpr const char* kLoggingConfig = R"({"logging": {"loglevel": 50, "logfile": "module.log"}})";
// What the module logs when it turns such an answer into an error.
constexpr const char* kLogLine = "answered success without";
// The result the table expects of a bool vendor call that answered false.
constexpr CK_RV kFalse = CKR_GENERAL_ERROR;

CK_BYTE g_input[16] = {1, 2, 3};

// One row of the table. The expected result also decides the log check: any value but CKR_OK
// requires the log line, and CKR_OK forbids it.
struct DataCall {
  const char* name;
  std::function<CK_RV(LoggedIn&)> call;
  // Run before the answer is scripted: what the call needs on the device.
  std::function<void(LoggedIn&)> prepare = nullptr;
  // Rows are filled in by position, so one that sets this must also give prepare, if only as
  // nullptr.
  CK_RV expected = CKR_DEVICE_ERROR;
};

// gtest finds this overload by argument-dependent lookup and prints a failing row by its name
// instead of its raw bytes.
void PrintTo(const DataCall& c, std::ostream* out) { *out << c.name; }

// An output call with a 64-byte buffer, or a length query when `buffered` is
// false.
template <typename TCall>
std::function<CK_RV(LoggedIn&)> output(TCall call, bool buffered = true) {
  // The call is captured by value because the returned function sits in a table and runs long
  // after output has returned. In a length query the buffer is null, but length still starts at
  // 64.
  return [call, buffered](LoggedIn& device) {
    CK_BYTE out[64];
    CK_ULONG length = sizeof out;
    return call(device.h(), buffered ? out : nullptr, &length);
  };
}

// The same for a call whose output may be empty: the caller's length becomes
// 0, never stays at its capacity.
template <typename TCall>
std::function<CK_RV(LoggedIn&)> emptyOutput(TCall call, bool buffered = true) {
  return [call, buffered](LoggedIn& device) {
    CK_BYTE out[64];
    CK_ULONG length = sizeof out;
    const CK_RV rv = call(device.h(), buffered ? out : nullptr, &length);
    // Checked here because a row hands back only the result code: a length left at 64 would
    // present the untouched buffer as 64 bytes of output.
    EXPECT_EQ(length, 0u);
    return rv;
  };
}

// The update calls are named functions because two rows use each, one with a buffer and one as a
// length query.
CK_RV encryptUpdate(CK_SESSION_HANDLE h, CK_BYTE* out, CK_ULONG* n) { return C_EncryptUpdate(h, g_input, 16, out, n); }
CK_RV decryptUpdate(CK_SESSION_HANDLE h, CK_BYTE* out, CK_ULONG* n) { return C_DecryptUpdate(h, g_input, 16, out, n); }

CK_MECHANISM g_wrap{CKM_AES_KEY_WRAP, nullptr, 0};
CK_MECHANISM g_aesKeyGen{CKM_AES_KEY_GEN, nullptr, 0};
CK_MECHANISM g_ecPairGen{CKM_EC_KEY_PAIR_GEN, nullptr, 0};
CK_MECHANISM g_hmac{CKM_SHA256_HMAC, nullptr, 0};

// Takes a plain function pointer, which works because the lambdas passed in capture nothing. Only
// the result code comes back; the handle starts at 0x77 so that it has a definite value before the
// call.
CK_RV newObject(CK_RV (*call)(CK_SESSION_HANDLE, CK_OBJECT_HANDLE*), LoggedIn& device) {
  CK_OBJECT_HANDLE object = 0x77;
  return call(device.h(), &object);
}

// Many rows use handles such as 1 and 2, or skip the matching Init call. The token may well refuse
// such a request, but its answer is replaced by the scripted one, so the module sees a success
// whatever the token did.
const DataCall kDataCalls[] = {
    {"Encrypt",
     output([](CK_SESSION_HANDLE h, CK_BYTE* out, CK_ULONG* n) { return C_Encrypt(h, g_input, 16, out, n); })},
    {"EncryptLengthQuery",
     output([](CK_SESSION_HANDLE h, CK_BYTE* out, CK_ULONG* n) { return C_Encrypt(h, g_input, 16, out, n); }, false)},
    {"EncryptUpdate", emptyOutput(encryptUpdate), nullptr, CKR_OK},
    {"EncryptUpdateLengthQuery", emptyOutput(encryptUpdate, false), nullptr, CKR_OK},
    {"EncryptFinal", emptyOutput(C_EncryptFinal), nullptr, CKR_OK},
    {"EncryptFinalLengthQuery", emptyOutput(C_EncryptFinal, false), nullptr, CKR_OK},
    {"Decrypt",
     output([](CK_SESSION_HANDLE h, CK_BYTE* out, CK_ULONG* n) { return C_Decrypt(h, g_input, 16, out, n); })},
    {"DecryptLengthQuery",
     output([](CK_SESSION_HANDLE h, CK_BYTE* out, CK_ULONG* n) { return C_Decrypt(h, g_input, 16, out, n); }, false)},
    {"DecryptUpdate", emptyOutput(decryptUpdate), nullptr, CKR_OK},
    {"DecryptUpdateLengthQuery", emptyOutput(decryptUpdate, false), nullptr, CKR_OK},
    {"DecryptFinal", emptyOutput(C_DecryptFinal), nullptr, CKR_OK},
    {"DecryptFinalLengthQuery", emptyOutput(C_DecryptFinal, false), nullptr, CKR_OK},
    {"SignHmac", output([](CK_SESSION_HANDLE h, CK_BYTE* out, CK_ULONG* n) { return C_Sign(h, g_input, 16, out, n); }),
     [](LoggedIn& device) {
       // Both calls need the token's real answers, so they must come before the script, which
       // replaces the answer to the very next request.
       CK_OBJECT_HANDLE key = createSecretKey(device.h(), CKK_GENERIC_SECRET, Bytes(32, 0x5C));
       ASSERT_EQ(C_SignInit(device.h(), &g_hmac, key), CKR_OK);
     }},
    {"SignFinal", output([](CK_SESSION_HANDLE h, CK_BYTE* out, CK_ULONG* n) { return C_SignFinal(h, out, n); })},
    {"DigestFinal", output([](CK_SESSION_HANDLE h, CK_BYTE* out, CK_ULONG* n) { return C_DigestFinal(h, out, n); })},
    {"DigestFinalLengthQuery",
     output([](CK_SESSION_HANDLE h, CK_BYTE* out, CK_ULONG* n) { return C_DigestFinal(h, out, n); }, false)},
    {"Digest", output([](CK_SESSION_HANDLE h, CK_BYTE* out, CK_ULONG* n) { return C_Digest(h, nullptr, 0, out, n); })},
    {"WrapKey",
     output([](CK_SESSION_HANDLE h, CK_BYTE* out, CK_ULONG* n) { return C_WrapKey(h, &g_wrap, 1, 2, out, n); })},
    {"WrapKeyLengthQuery",
     output([](CK_SESSION_HANDLE h, CK_BYTE* out, CK_ULONG* n) { return C_WrapKey(h, &g_wrap, 1, 2, out, n); }, false)},
    {"GenerateRandom",
     [](LoggedIn& device) {
       // Left uninitialised: were the bare success accepted, whatever lay on the stack would pass
       // for random bytes.
       CK_BYTE random[32];
       return C_GenerateRandom(device.h(), random, sizeof random);
     }},
    {"GetTokenInfo",
     [](LoggedIn&) {
       CK_TOKEN_INFO info;
       return C_GetTokenInfo(0, &info);
     }},
    {"GetSessionInfo",
     [](LoggedIn& device) {
       CK_SESSION_INFO info;
       return C_GetSessionInfo(device.h(), &info);
     }},
    {"GetObjectSize",
     [](LoggedIn& device) {
       CK_ULONG size = 77;
       return C_GetObjectSize(device.h(), 1, &size);
     }},
    {"GetAttributeValue",
     [](LoggedIn& device) {
       CK_BYTE label[16];
       CK_ATTRIBUTE tmpl[] = {{CKA_LABEL, label, sizeof label}};
       return C_GetAttributeValue(device.h(), 1, tmpl, 1);
     }},
    {"OpenSession",
     [](LoggedIn&) {
       CK_SESSION_HANDLE session = 0x77;
       return C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &session);
     }},
    {"CreateObject",
     [](LoggedIn& device) {
       return newObject(
           [](CK_SESSION_HANDLE h, CK_OBJECT_HANDLE* object) {
             CK_OBJECT_CLASS dataClass = CKO_DATA;
             CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &dataClass, sizeof dataClass}};
             return C_CreateObject(h, tmpl, 1, object);
           },
           device);
     }},
    {"CopyObject",
     [](LoggedIn& device) {
       return newObject(
           [](CK_SESSION_HANDLE h, CK_OBJECT_HANDLE* object) {
             // The count passed is 0, so the template is not read; the array only supplies a
             // pointer that is not null.
             CK_ATTRIBUTE none[1];
             return C_CopyObject(h, 1, none, 0, object);
           },
           device);
     }},
    {"GenerateKey",
     [](LoggedIn& device) {
       return newObject(
           [](CK_SESSION_HANDLE h, CK_OBJECT_HANDLE* key) {
             CK_ULONG length = 16;
             CK_ATTRIBUTE tmpl[] = {{CKA_VALUE_LEN, &length, sizeof length}};
             return C_GenerateKey(h, &g_aesKeyGen, tmpl, 1, key);
           },
           device);
     }},
    {"GenerateKeyPair",
     [](LoggedIn& device) {
       CK_ATTRIBUTE none[1];
       CK_OBJECT_HANDLE publicKey = 0x77, privateKey = 0x78;
       return C_GenerateKeyPair(device.h(), &g_ecPairGen, none, 0, none, 0, &publicKey, &privateKey);
     }},
    {"UnwrapKey",
     [](LoggedIn& device) {
       return newObject(
           [](CK_SESSION_HANDLE h, CK_OBJECT_HANDLE* key) {
             // 24 bytes is what AES key wrap makes of a 16-byte key, as it adds 8.
             CK_BYTE wrapped[24] = {};
             return C_UnwrapKey(h, &g_wrap, 1, wrapped, sizeof wrapped, nullptr, 0, key);
           },
           device);
     }},
    {"DeriveKey",
     [](LoggedIn& device) {
       return newObject(
           [](CK_SESSION_HANDLE h, CK_OBJECT_HANDLE* key) {
             CK_BYTE data[16] = {};
             // The mechanism points at params and params at data; all three live until C_DeriveKey
             // returns.
             CK_KEY_DERIVATION_STRING_DATA params{data, sizeof data};
             CK_MECHANISM mechanism{CKM_AES_ECB_ENCRYPT_DATA, &params, sizeof params};
             return C_DeriveKey(h, &mechanism, 1, nullptr, 0, key);
           },
           device);
     }},
    {"GetTokenConfig",
     [](LoggedIn&) {
       tVEXORConfig config{};
       config.version = 1;
       config.size = sizeof config;
       return static_cast<CK_RV>(u32GetTokenConfig(0, &config));
     }},
    {"ReadLogEntries",
     [](LoggedIn&) {
       char text[2048];
       unsigned long length = sizeof text;
       // The bool is turned into a code so that the row fits the table. A wrongly reported success
       // would give CKR_OK and fail against kFalse.
       return bReadLogEntries(0, text, &length) ? CKR_OK : kFalse;
     },
     nullptr, kFalse},
    {"BackupStorage",
     [](LoggedIn&) {
       unsigned char backup[4096];
       unsigned long length = sizeof backup;
       return static_cast<CK_RV>(u32BackupStorage(0, backup, &length));
     }},
    {"GetBitcoinPub",
     [](LoggedIn& device) {
       // One path element, matching the count of 1 passed below.
       unsigned int path[] = {0x8000002C};
       unsigned char key[65];
       unsigned long length = sizeof key;
       return static_cast<CK_RV>(u32GetBitcoinPub(device.h(), path, 1, key, &length));
     }},
    {"SignBitcoinHash",
     [](LoggedIn& device) {
       unsigned int path[] = {0x8000002C};
       unsigned char hash[32] = {1};
       unsigned char signature[80];
       unsigned long length = sizeof signature;
       return static_cast<CK_RV>(u32SignBitcoinHash(device.h(), hash, sizeof hash, path, 1, signature, &length));
     }},
};

class SuccessWithoutData : public ::testing::TestWithParam<DataCall> {};

// Each row gets a new device with its own log. The order matters: prepare uses real answers, then
// a single answer is scripted, and the call under test must be the next to send a request.
TEST_P(SuccessWithoutData, IsADeviceErrorAndSaysWhyUnlessTheOutputMayBeEmpty) {
  LoggedIn device(kLoggingConfig);
  if (GetParam().prepare) GetParam().prepare(device);
  // With no fields given, the answer holds only field 1, the result code.
  answerNextWith(device, CKR_OK);
  EXPECT_EQ(GetParam().call(device), GetParam().expected);
  const bool said = device.rig.dir().read("module.log").find(kLogLine) != std::string::npos;
  // Checked both ways: an error without the line fails, and so does a success that logged it. The
  // log's text is printed on failure.
  EXPECT_EQ(said, GetParam().expected != CKR_OK) << device.rig.dir().read("module.log");
}

INSTANTIATE_TEST_SUITE_P(Calls, SuccessWithoutData, ::testing::ValuesIn(kDataCalls),
                         [](const ::testing::TestParamInfo<DataCall>& info) { return std::string(info.param.name); });

// Results that are empty for real: an output of no bytes (field 3 empty, or
// a stated length of 0), a search that found nothing, an empty device log.
TEST(EmptyResults, StaySuccesses) {
  // One device serves all five scripted answers below, and they share one log. Each answer is
  // scripted right before its call, so that no other request uses it up.
  LoggedIn device(kLoggingConfig);
  CK_BYTE out[32];
  CK_ULONG length = sizeof out;
  answerNextWith(device, CKR_OK, devsim::ProtoWriter().bytes(3, Bytes()).varint(4, 0));
  EXPECT_EQ(C_EncryptUpdate(device.h(), g_input, 16, out, &length), CKR_OK);
  EXPECT_EQ(length, 0u);

  // The call above set length to 0. Without this reset the next call would offer no room, and its
  // check for 0 would pass even if length were left alone.
  length = sizeof out;
  // Field 3 is absent, but the stated length of 0 sets this apart from an answer with nothing in
  // it.
  answerNextWith(device, CKR_OK, devsim::ProtoWriter().varint(4, 0));
  EXPECT_EQ(C_DecryptFinal(device.h(), out, &length), CKR_OK);
  EXPECT_EQ(length, 0u);

  length = sizeof out;
  answerNextWith(device, CKR_OK, devsim::ProtoWriter().varint(4, 0));
  // The same length query is a device error in the table when the answer is bare; here the device
  // states 0, so it is a success.
  EXPECT_EQ(C_Encrypt(device.h(), g_input, 16, nullptr, &length), CKR_OK);
  EXPECT_EQ(length, 0u);

  // Comes before the script, so the search is opened with the token's real answer.
  ASSERT_EQ(C_FindObjectsInit(device.h(), nullptr, 0), CKR_OK);
  CK_OBJECT_HANDLE found[4];
  // Starts at 9, so the 0 expected below has to come from the call.
  CK_ULONG count = 9;
  // For a search the bare success is a full answer: no handles in it means nothing was found.
  answerNextWith(device, CKR_OK);
  EXPECT_EQ(C_FindObjects(device.h(), found, 4, &count), CKR_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(C_FindObjectsFinal(device.h()), CKR_OK);

  char text[64];
  unsigned long textLength = sizeof text;
  // Field 3 is present but empty, which makes an empty log. Without the field, the table expects
  // the same call to answer false.
  answerNextWith(device, CKR_OK, devsim::ProtoWriter().bytes(3, Bytes()));
  EXPECT_TRUE(bReadLogEntries(0, text, &textLength));
  EXPECT_EQ(textLength, 0u);

  // Read once at the end, this covers all the calls above: none may have been logged as lacking
  // data.
  EXPECT_EQ(device.rig.dir().read("module.log").find(kLogLine), std::string::npos)
      << device.rig.dir().read("module.log");
}

}  // namespace

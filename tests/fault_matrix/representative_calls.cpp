/*
 * Pairs each PKCS#11 or vendor call of a table with the step that must precede it and with checks
 * on what it returns. The calls share one CallContext, which holds the current session and key
 * handles. startOver has to run before createKey, which needs its session, and before each prepare
 * step, which builds on the login and the key it found. The call functions hand back the raw CK_RV
 * for the caller to compare and look at the returned data mainly when it is CKR_OK.
 */
#include "representative_calls.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cstring>

#include "vexor.pb.h"
#include "vexor_vendor.h"

namespace fault_matrix {

const std::string CallContext::kKeyLabel = "fault matrix key";
const std::vector<uint8_t> CallContext::kKeyValue(32, 0x5C);

CallContext::CallContext(std::string serial, std::string userPin)
    : m_serial(std::move(serial)), m_userPin(std::move(userPin)) {}

// The ASSERT macros only leave this function, so a caller must wrap it in ASSERT_NO_FATAL_FAILURE
// to stop as well.
void CallContext::startOver() {
  m_session = CK_INVALID_HANDLE;
  ASSERT_EQ(C_OpenSession(0, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &m_session), CKR_OK);
  const CK_RV rv =
      C_Login(m_session, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(m_userPin.data()), m_userPin.size());
  // PKCS#11 keeps the login per token, not per session, so a new session may find the user already
  // logged in.
  ASSERT_TRUE(rv == CKR_OK || rv == CKR_USER_ALREADY_LOGGED_IN) << rv;

  CK_ATTRIBUTE byLabel{CKA_LABEL, const_cast<char*>(kKeyLabel.data()), kKeyLabel.size()};
  CK_ULONG count = 0;
  // The count is not checked: before createKey has run, nothing carries the label, and m_key then
  // stays CK_INVALID_HANDLE.
  m_key = CK_INVALID_HANDLE;
  ASSERT_EQ(C_FindObjectsInit(m_session, &byLabel, 1), CKR_OK);
  ASSERT_EQ(C_FindObjects(m_session, &m_key, 1, &count), CKR_OK);
  // A session holds one search at a time; without this, searchStarted could not begin its own.
  ASSERT_EQ(C_FindObjectsFinal(m_session), CKR_OK);
}

void CallContext::createKey() {
  CK_OBJECT_CLASS keyClass = CKO_SECRET_KEY;
  CK_KEY_TYPE keyType = CKK_GENERIC_SECRET;
  CK_BBOOL yes = CK_TRUE;
  std::vector<uint8_t> value = kKeyValue;
  // CKA_TOKEN keeps the key beyond its session, CKA_SIGN admits it to C_SignInit, and the label is
  // what startOver searches for.
  CK_ATTRIBUTE tmpl[] = {
      {CKA_CLASS, &keyClass, sizeof keyClass},
      {CKA_KEY_TYPE, &keyType, sizeof keyType},
      {CKA_TOKEN, &yes, 1},
      {CKA_SIGN, &yes, 1},
      {CKA_LABEL, const_cast<char*>(kKeyLabel.data()), kKeyLabel.size()},
      {CKA_VALUE, value.data(), value.size()},
  };
  ASSERT_EQ(C_CreateObject(m_session, tmpl, sizeof tmpl / sizeof tmpl[0], &m_key), CKR_OK);
  ASSERT_EQ(u32SetSessionTimeout(0, kSessionTimeoutMinutes), CKR_OK);
}

namespace {

const std::vector<uint8_t> kSignedData = {'f', 'a', 'u', 'l', 't', 's'};

// Computes the MAC with OpenSSL from the same key bytes, independently of the module. The buffer
// starts at the largest digest size and shrinks to the 32 bytes of SHA-256.
std::vector<uint8_t> expectedMac() {
  std::vector<uint8_t> mac(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  HMAC(EVP_sha256(), CallContext::kKeyValue.data(), static_cast<int>(CallContext::kKeyValue.size()),
       kSignedData.data(), kSignedData.size(), mac.data(), &length);
  mac.resize(length);
  return mac;
}

// For calls that need no more than the session and key startOver leaves behind.
void nothing(CallContext&) {}

CK_RV tokenInfo(CallContext& context) {
  CK_TOKEN_INFO info;
  const CK_RV rv = C_GetTokenInfo(0, &info);
  if (rv == CKR_OK) {
    // The serial number field is padded with blanks and has no terminator, so only as many
    // characters as the expected serial has are compared.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(info.serialNumber), context.serial().size()), context.serial());
  }
  return rv;
}

CK_RV openSession(CallContext&) {
  CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
  const CK_RV rv = C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &session);
  if (rv == CKR_OK) {
    CK_SESSION_INFO info;
    EXPECT_EQ(C_GetSessionInfo(session, &info), CKR_OK);
    EXPECT_EQ(info.slotID, 0u);
  }
  return rv;
}

// startOver leaves the user logged in, and a further C_Login would answer
// CKR_USER_ALREADY_LOGGED_IN instead of CKR_OK.
void loggedOut(CallContext& context) { ASSERT_EQ(C_Logout(context.session()), CKR_OK); }

CK_RV login(CallContext& context) {
  std::string pin = context.userPin();
  const CK_RV rv = C_Login(context.session(), CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(pin.data()), pin.size());
  if (rv == CKR_OK) {
    CK_SESSION_INFO info;
    EXPECT_EQ(C_GetSessionInfo(context.session(), &info), CKR_OK);
    // The read-write state follows from CKF_RW_SESSION in startOver; a read-only session would
    // report CKS_RO_USER_FUNCTIONS.
    EXPECT_EQ(info.state, CKS_RW_USER_FUNCTIONS);
  }
  return rv;
}

void searchStarted(CallContext& context) {
  CK_ATTRIBUTE byLabel{CKA_LABEL, const_cast<char*>(CallContext::kKeyLabel.data()), CallContext::kKeyLabel.size()};
  ASSERT_EQ(C_FindObjectsInit(context.session(), &byLabel, 1), CKR_OK);
}

CK_RV findObjects(CallContext& context) {
  CK_OBJECT_HANDLE found[16];
  std::fill(std::begin(found), std::end(found), CK_INVALID_HANDLE);
  // No search for 16 handles can yield 99, so a count the module leaves untouched fails either
  // check below.
  CK_ULONG count = 99;
  const CK_RV rv = C_FindObjects(context.session(), found, 16, &count);
  if (rv == CKR_OK) {
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(found[0], context.key());
  } else {
    EXPECT_EQ(count, 0u);
  }
  // Runs after a failure too, so that the search does not stay open in the session.
  C_FindObjectsFinal(context.session());
  return rv;
}

CK_RV readLabel(CallContext& context) {
  char label[64];
  CK_ATTRIBUTE query{CKA_LABEL, label, sizeof label};
  const CK_RV rv = C_GetAttributeValue(context.session(), context.key(), &query, 1);
  if (rv == CKR_OK) {
    EXPECT_EQ(std::string(label, query.ulValueLen), CallContext::kKeyLabel);
  }
  return rv;
}

// C_Sign ends the operation begun here, so this has to run again before each further signature.
void signingStarted(CallContext& context) {
  CK_MECHANISM hmac{CKM_SHA256_HMAC, nullptr, 0};
  ASSERT_EQ(C_SignInit(context.session(), &hmac, context.key()), CKR_OK);
}

CK_RV sign(CallContext& context) {
  std::vector<uint8_t> data = kSignedData;
  std::vector<uint8_t> mac(32);
  CK_ULONG length = mac.size();
  const CK_RV rv = C_Sign(context.session(), data.data(), data.size(), mac.data(), &length);
  if (rv == CKR_OK) {
    mac.resize(length);
    EXPECT_EQ(mac, expectedMac());
  }
  return rv;
}

CK_RV random(CallContext& context) {
  std::vector<uint8_t> bytes(64, 0xEE);
  const CK_RV rv = C_GenerateRandom(context.session(), bytes.data(), bytes.size());
  if (rv == CKR_OK) {
    // Equal only if the buffer was left unfilled: 64 random bytes are all 0xEE with a chance of 1
    // in 2^512.
    EXPECT_NE(bytes, std::vector<uint8_t>(64, 0xEE));
  }
  return rv;
}

CK_RV tokenConfig(CallContext&) {
  tVEXORConfig config;
  // A zeroed timeout differs from the 9 minutes createKey set, so a structure that was never
  // filled in fails the check.
  std::memset(&config, 0, sizeof config);
  config.version = 1;
  config.size = sizeof config;
  const CK_RV rv = u32GetTokenConfig(0, &config);
  if (rv == CKR_OK) {
    EXPECT_EQ(config.sessionTimeoutMinutes, CallContext::kSessionTimeoutMinutes);
  }
  return rv;
}

}  // namespace

// The table is built on first use and lives until the program ends, so callers may keep pointers
// to its entries.
const std::vector<RepresentativeCall>& representativeCalls() {
  static const std::vector<RepresentativeCall> calls = {
      {"GetTokenInfo", FN_GET_TOKEN_INFO, nothing, tokenInfo},
      {"OpenSession", FN_OPEN_SESSION, nothing, openSession},
      {"Login", FN_LOGIN, loggedOut, login},
      {"FindObjects", FN_FIND_OBJECTS, searchStarted, findObjects},
      {"GetAttributeValue", FN_GET_ATTRIBUTE_VALUE, nothing, readLabel},
      {"Sign", FN_SIGN, signingStarted, sign},
      {"GenerateRandom", FN_GENERATE_RANDOM, nothing, random},
      {"GetTokenConfig", FN_GET_TOKEN_CONFIG, nothing, tokenConfig},
  };
  return calls;
}

}  // namespace fault_matrix

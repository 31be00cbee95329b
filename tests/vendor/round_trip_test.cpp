// A backup, a factory reset and a restore give back the token as it was: its
// objects, its keys (which still sign) and the device policy.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <memory>

#include "device_requests.h"
#include "p11.h"
#include "vexor_vendor.h"
#include "work_dir.h"

namespace {

using vendor_test::device;
using vendor_test::requestsWith;

const std::string kSerial = "1F0000000009";
constexpr uint32_t kBackupCode = 59;
const std::string kRecordLabel = "kept record";
const std::string kRecordValue = "what the token held";
const std::string kKeyLabel = "kept key";

// PKCS #11 attributes take non-const pointers, hence the cast. The result points into the string,
// which must outlive its use, and the length is always passed beside it.
CK_UTF8CHAR* text(const std::string& s) { return reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(s.data())); }

bool tokenInitialised() {
  CK_TOKEN_INFO info{};
  EXPECT_EQ(C_GetTokenInfo(0, &info), CKR_OK);
  return (info.flags & CKF_TOKEN_INITIALIZED) != 0;
}

// The handles of the objects of a class with a label.
std::vector<CK_OBJECT_HANDLE> find(CK_SESSION_HANDLE session, CK_OBJECT_CLASS objectClass, const std::string& label) {
  // The template only points at the class and the label, so both must stay alive until
  // C_FindObjectsInit has returned.
  CK_ATTRIBUTE search[] = {{CKA_CLASS, &objectClass, sizeof objectClass}, {CKA_LABEL, text(label), label.size()}};
  // Room for eight handles, though the callers expect exactly one: a duplicate is then seen as a
  // wrong count instead of being lost.
  std::vector<CK_OBJECT_HANDLE> found(8);
  CK_ULONG count = 0;
  EXPECT_EQ(C_FindObjectsInit(session, search, 2), CKR_OK);
  EXPECT_EQ(C_FindObjects(session, found.data(), found.size(), &count), CKR_OK);
  EXPECT_EQ(C_FindObjectsFinal(session), CKR_OK);
  found.resize(count);
  return found;
}

std::vector<uint8_t> attribute(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
  // With a null pValue the first call only reports the length; the second fills a buffer of that
  // size.
  CK_ATTRIBUTE query{type, nullptr, 0};
  EXPECT_EQ(C_GetAttributeValue(session, object, &query, 1), CKR_OK);
  std::vector<uint8_t> value(query.ulValueLen);
  query.pValue = value.data();
  EXPECT_EQ(C_GetAttributeValue(session, object, &query, 1), CKR_OK);
  value.resize(query.ulValueLen);
  return value;
}

struct RsaPublicKey {
  std::vector<uint8_t> modulus, exponent;
};

// Whether signature is a SHA-256 PKCS #1 v1.5 signature of message under the key.
bool verifies(const RsaPublicKey& key, const std::string& message, const std::vector<uint8_t>& signature) {
  // PKCS #11 hands out both numbers as big-endian bytes, the form BN_bin2bn reads.
  BIGNUM* n = BN_bin2bn(key.modulus.data(), static_cast<int>(key.modulus.size()), nullptr);
  BIGNUM* e = BN_bin2bn(key.exponent.data(), static_cast<int>(key.exponent.size()), nullptr);
  OSSL_PARAM_BLD* builder = OSSL_PARAM_BLD_new();
  // The builder keeps pointers to n and e, so they may not be freed before OSSL_PARAM_BLD_to_param
  // has built the array.
  OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_N, n);
  OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_E, e);
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(builder);
  EVP_PKEY_CTX* fromData = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EVP_PKEY* publicKey = nullptr;
  // Each step runs only if those before it succeeded, so publicKey is not used unless it was made.
  // A failure still reaches the frees below, which accept null.
  bool ok = params && fromData && EVP_PKEY_fromdata_init(fromData) > 0 &&
            EVP_PKEY_fromdata(fromData, &publicKey, EVP_PKEY_PUBLIC_KEY, params) > 0;
  EVP_MD_CTX* digest = EVP_MD_CTX_new();
  // EVP_DigestVerify answers 1 only for a match; 0 or a negative value means a mismatch or an
  // error, hence the comparison with 1. RSA keys use PKCS #1 v1.5 padding here by default.
  ok = ok && EVP_DigestVerifyInit(digest, nullptr, EVP_sha256(), nullptr, publicKey) > 0 &&
       EVP_DigestVerify(digest, signature.data(), signature.size(),
                        reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  EVP_MD_CTX_free(digest);
  EVP_PKEY_free(publicKey);
  EVP_PKEY_CTX_free(fromData);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(builder);
  BN_free(n);
  BN_free(e);
  return ok;
}

std::vector<uint8_t> sign(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key, const std::string& message) {
  // This mechanism hashes as well as signs, so the whole message is passed in, as it is to
  // EVP_DigestVerify in verifies().
  CK_MECHANISM mechanism{CKM_SHA256_RSA_PKCS, nullptr, 0};
  EXPECT_EQ(C_SignInit(session, &mechanism, key), CKR_OK);
  std::vector<uint8_t> signature(512);
  // Goes in as the capacity, 512, and comes back as the signature's size, 256 bytes for a 2048-bit
  // key.
  CK_ULONG length = signature.size();
  EXPECT_EQ(C_Sign(session, reinterpret_cast<CK_BYTE*>(const_cast<char*>(message.data())), message.size(),
                   signature.data(), &length),
            CKR_OK);
  signature.resize(length);
  return signature;
}

// Puts a data object and an RSA key pair on the token; returns the public key.
RsaPublicKey fillToken(CK_SESSION_HANDLE session) {
  CK_OBJECT_CLASS dataClass = CKO_DATA;
  CK_BBOOL yes = CK_TRUE;
  // CKA_TOKEN lets the object outlive the session, which the backup needs. CKA_PRIVATE ties it to
  // a logged-in user, so the caller logs in before this and again before searching.
  CK_ATTRIBUTE record[] = {{CKA_CLASS, &dataClass, sizeof dataClass},
                           {CKA_TOKEN, &yes, sizeof yes},
                           {CKA_PRIVATE, &yes, sizeof yes},
                           {CKA_LABEL, text(kRecordLabel), kRecordLabel.size()},
                           {CKA_VALUE, text(kRecordValue), kRecordValue.size()}};
  CK_OBJECT_HANDLE object;
  EXPECT_EQ(C_CreateObject(session, record, 5, &object), CKR_OK);

  CK_MECHANISM mechanism{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
  CK_ULONG bits = 2048;
  CK_ATTRIBUTE publicTemplate[] = {{CKA_TOKEN, &yes, sizeof yes},
                                   {CKA_VERIFY, &yes, sizeof yes},
                                   {CKA_MODULUS_BITS, &bits, sizeof bits},
                                   {CKA_LABEL, text(kKeyLabel), kKeyLabel.size()}};
  CK_ATTRIBUTE privateTemplate[] = {{CKA_TOKEN, &yes, sizeof yes},
                                    {CKA_PRIVATE, &yes, sizeof yes},
                                    {CKA_SIGN, &yes, sizeof yes},
                                    {CKA_LABEL, text(kKeyLabel), kKeyLabel.size()}};
  CK_OBJECT_HANDLE publicKey = CK_INVALID_HANDLE, privateKey = CK_INVALID_HANDLE;
  EXPECT_EQ(C_GenerateKeyPair(session, &mechanism, publicTemplate, 4, privateTemplate, 4, &publicKey, &privateKey),
            CKR_OK);
  // Copied out of the token now, because the key objects are gone after the factory reset.
  return {attribute(session, publicKey, CKA_MODULUS), attribute(session, publicKey, CKA_PUBLIC_EXPONENT)};
}

TEST(BackupAndRestore, GiveBackTheObjectsTheKeysAndThePolicy) {
  devsim::Simulator sim({{device(kSerial)}});
  testing_support::ScopedWorkDir dir;
  testing_support::Initialized init;
  RsaPublicKey publicKey;
  {
    // This session lasts only for the block; a new one is opened once the token has been restored.
    testing_support::Session session(0);
    ASSERT_EQ(session.login(CKU_USER, sim.userPin()), CKR_OK);
    publicKey = fillToken(session.handle());
    ASSERT_FALSE(publicKey.modulus.empty());
  }
  // A factory reset sets the timeout back to 0, so reading 33 at the end shows that the restore
  // brought it back.
  ASSERT_EQ(u32SetSessionTimeout(0, 33), CKR_OK);
  sim.clearLogs(kSerial);

  std::vector<uint8_t> backup(512 * 1024);
  unsigned long length = backup.size();
  ASSERT_EQ(u32BackupStorage(0, backup.data(), &length), CKR_OK);
  auto pieces = requestsWith(sim, kSerial, kBackupCode);
  ASSERT_GE(pieces.size(), 2u) << "a token with keys does not fit one piece";
  // Only the opening request lacks field 6; each later one carries it, which marks it as a
  // continuation.
  EXPECT_FALSE(pieces[0].has(6));
  for (size_t i = 1; i < pieces.size(); ++i) EXPECT_TRUE(pieces[i].has(6)) << "continuation of piece " << i;

  ASSERT_EQ(u32FactoryReset(0), CKR_OK);
  // Without this check a reset that did nothing would let the rest of the test pass.
  EXPECT_FALSE(tokenInitialised());

  // length now holds the size the backup reported, not the 512 KiB of the buffer.
  ASSERT_EQ(u32RestoreStorage(0, backup.data(), length), CKR_OK);
  EXPECT_TRUE(tokenInitialised());
  tVEXORConfig config{1, 8, 0, 0, 0, 0, 0};
  ASSERT_EQ(u32GetTokenConfig(0, &config), CKR_OK);
  EXPECT_EQ(config.sessionTimeoutMinutes, 33);

  testing_support::Session session(0);
  ASSERT_EQ(session.login(CKU_USER, sim.userPin()), CKR_OK);
  // Objects are looked up again by class and label, since handles from before the reset need not
  // be valid any more.
  auto records = find(session.handle(), CKO_DATA, kRecordLabel);
  ASSERT_EQ(records.size(), 1u);
  const std::vector<uint8_t> value = attribute(session.handle(), records[0], CKA_VALUE);
  EXPECT_EQ(std::string(value.begin(), value.end()), kRecordValue);
  auto keys = find(session.handle(), CKO_PRIVATE_KEY, kKeyLabel);
  ASSERT_EQ(keys.size(), 1u);
  const std::string message = "signed after the restore";
  // The private key is not read out for comparison. A signature made with the restored key that
  // verifies under the public key saved earlier shows that it is the same pair.
  EXPECT_TRUE(verifies(publicKey, message, sign(session.handle(), keys[0], message)));
}

}  // namespace

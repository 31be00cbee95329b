/*
 * Answers which mechanisms are offered and with what key sizes and flags, from constant tables.
 * The published list and the limits are separate arrays that nothing ties together: the list gives
 * the order and count callers see, while the lookup searches only the limits. A mechanism added to
 * one therefore has to be considered for the other. The header must be included here, because its
 * extern declarations give the const list and count external linkage; without them both would be
 * private to this file.
 */
#include "mechanism_table.h"

#include <iterator>

namespace {

// One row of limits. The unit of the key sizes depends on the mechanism, as in PKCS #11: RSA, DSA,
// DH and EC rows count bits (1024 to 4096), AES and HMAC rows count bytes (16 to 32 for AES). Rows
// with 0 and 0 are mechanisms for which no key size range is given, such as digests and DES.
struct MechanismLimits {
  CK_MECHANISM_TYPE type;
  CK_ULONG minKeySize;
  CK_ULONG maxKeySize;
  CK_FLAGS flags;
};

// The shared flag sets each include CKF_HW, which reports that the device performs the mechanism.
// A row that spells out its flags has to add CKF_HW itself where it applies.
constexpr CK_FLAGS kSignVerify = CKF_HW | CKF_SIGN | CKF_VERIFY;
constexpr CK_FLAGS kEncryptDecrypt = CKF_HW | CKF_ENCRYPT | CKF_DECRYPT;
constexpr CK_FLAGS kGenerate = CKF_HW | CKF_GENERATE;
constexpr CK_FLAGS kGeneratePair = CKF_HW | CKF_GENERATE_KEY_PAIR;
constexpr CK_FLAGS kDerive = CKF_HW | CKF_DERIVE;
constexpr CK_FLAGS kDigest = CKF_HW | CKF_DIGEST;
// Describes the supported curves rather than an operation, so it is combined with an operation set
// and has no CKF_HW of its own.
constexpr CK_FLAGS kEcCurves = CKF_EC_F_P | CKF_EC_NAMEDCURVE | CKF_EC_UNCOMPRESS;
// Replaces the table's 4096 in bLookupMechanismInfo, for RSA key pair generation only.
constexpr CK_ULONG kRsaPairMaxPellowen = 2048;

// The order of rows has no meaning to callers, but the lookup stops at the first match, so a
// second row for the same type would never be reached. In the HMAC rows the minimum is the digest
// length in bytes, for example 32 for SHA-256 and 64 for SHA-512.
const MechanismLimits kLimits[] = {
    {CKM_RSA_PKCS_KEY_PAIR_GEN, 1024, 4096, kGeneratePair},
    {CKM_RSA_PKCS, 1024, 4096, kSignVerify | kEncryptDecrypt | CKF_WRAP | CKF_UNWRAP},
    {CKM_RSA_X_509, 1024, 4096, kSignVerify | kEncryptDecrypt},
    {CKM_RSA_PKCS_OAEP, 1024, 4096, kEncryptDecrypt | CKF_WRAP | CKF_UNWRAP},
    {CKM_MD5_RSA_PKCS, 1024, 4096, kSignVerify},
    {CKM_SHA1_RSA_PKCS, 1024, 4096, kSignVerify},
    {CKM_SHA1_RSA_PKCS_PSS, 1024, 4096, kSignVerify},
    {CKM_SHA224_RSA_PKCS, 1024, 4096, kSignVerify},
    {CKM_SHA256_RSA_PKCS, 1024, 4096, kSignVerify},
    {CKM_SHA384_RSA_PKCS, 1024, 4096, kSignVerify},
    {CKM_SHA512_RSA_PKCS, 1024, 4096, kSignVerify},
    {CKM_SHA224_RSA_PKCS_PSS, 1024, 4096, kSignVerify},
    {CKM_SHA256_RSA_PKCS_PSS, 1024, 4096, kSignVerify},
    {CKM_SHA384_RSA_PKCS_PSS, 1024, 4096, kSignVerify},
    {CKM_SHA512_RSA_PKCS_PSS, 1024, 4096, kSignVerify},
    {CKM_DSA_KEY_PAIR_GEN, 1024, 2048, kGeneratePair},
    {CKM_DH_PKCS_KEY_PAIR_GEN, 1024, 2048, kGeneratePair},
    {CKM_DSA, 1024, 2048, kSignVerify},
    {CKM_DSA_SHA1, 1024, 2048, kSignVerify},
    {CKM_DSA_SHA224, 1024, 2048, kSignVerify},
    {CKM_DSA_SHA256, 1024, 2048, kSignVerify},
    {CKM_DSA_SHA384, 1024, 2048, kSignVerify},
    {CKM_DSA_SHA512, 1024, 2048, kSignVerify},
    {CKM_DH_PKCS_DERIVE, 1024, 2048, kDerive},
    {CKM_DSA_PARAMETER_GEN, 1024, 2048, CKF_GENERATE},
    {CKM_DH_PKCS_PARAMETER_GEN, 1024, 2048, kGenerate},
    {CKM_DES_KEY_GEN, 0, 0, kGenerate},
    {CKM_DES2_KEY_GEN, 0, 0, kGenerate},
    {CKM_DES3_KEY_GEN, 0, 0, kGenerate},
    {CKM_DES_ECB, 0, 0, kEncryptDecrypt},
    {CKM_DES_CBC, 0, 0, kEncryptDecrypt},
    {CKM_DES_CBC_PAD, 0, 0, kEncryptDecrypt},
    {CKM_DES3_ECB, 0, 0, kEncryptDecrypt},
    {CKM_DES3_CBC, 0, 0, kEncryptDecrypt},
    {CKM_DES3_CBC_PAD, 0, 0, kEncryptDecrypt},
    {CKM_MD5, 0, 0, kDigest},
    {CKM_SHA_1, 0, 0, kDigest},
    {CKM_SHA224, 0, 0, kDigest},
    {CKM_SHA256, 0, 0, kDigest},
    {CKM_SHA384, 0, 0, kDigest},
    {CKM_SHA512, 0, 0, kDigest},
    {CKM_MD5_HMAC, 16, 512, kSignVerify},
    {CKM_SHA_1_HMAC, 20, 512, kSignVerify},
    {CKM_SHA224_HMAC, 28, 512, kSignVerify},
    {CKM_SHA256_HMAC, 32, 512, kSignVerify},
    {CKM_SHA384_HMAC, 48, 512, kSignVerify},
    {CKM_SHA512_HMAC, 64, 512, kSignVerify},
    {CKM_EC_KEY_PAIR_GEN, 192, 521, kGeneratePair | kEcCurves},
    {CKM_ECDSA, 192, 521, kSignVerify | kEcCurves},
    {CKM_ECDH1_DERIVE, 192, 521, kDerive},
    {CKM_AES_KEY_GEN, 16, 32, kGenerate},
    {CKM_AES_ECB, 16, 32, kEncryptDecrypt},
    {CKM_AES_CBC, 16, 32, kEncryptDecrypt},
    {CKM_AES_CBC_PAD, 16, 32, kEncryptDecrypt},
    {CKM_AES_CTR, 16, 32, kEncryptDecrypt},
    {CKM_AES_CMAC, 16, 32, kSignVerify},
    {CKM_DES_ECB_ENCRYPT_DATA, 0, 0, kDerive},
    {CKM_DES_CBC_ENCRYPT_DATA, 0, 0, kDerive},
    {CKM_DES3_ECB_ENCRYPT_DATA, 0, 0, kDerive},
    {CKM_DES3_CBC_ENCRYPT_DATA, 0, 0, kDerive},
    {CKM_AES_ECB_ENCRYPT_DATA, 0, 0, kDerive},
    {CKM_AES_CBC_ENCRYPT_DATA, 0, 0, kDerive},
    {CKM_AES_KEY_WRAP, 16, 0x80000000UL, CKF_HW | CKF_WRAP | CKF_UNWRAP},
};

}  // namespace

// Holds types only. Whether a type also has limits is decided by kLimits, so every entry here
// should have a row there for a caller to be able to ask about it.
const CK_MECHANISM_TYPE kMechanismList[] = {
    CKM_SHA_1,
    CKM_SHA224,
    CKM_SHA256,
    CKM_SHA384,
    CKM_SHA512,
    CKM_SHA_1_HMAC,
    CKM_SHA224_HMAC,
    CKM_SHA256_HMAC,
    CKM_SHA384_HMAC,
    CKM_SHA512_HMAC,
    CKM_RSA_PKCS_KEY_PAIR_GEN,
    CKM_RSA_PKCS,
    CKM_RSA_X_509,
    CKM_MD5_RSA_PKCS,
    CKM_SHA1_RSA_PKCS,
    CKM_RSA_PKCS_OAEP,
    CKM_SHA224_RSA_PKCS,
    CKM_SHA256_RSA_PKCS,
    CKM_SHA384_RSA_PKCS,
    CKM_SHA512_RSA_PKCS,
    CKM_SHA1_RSA_PKCS_PSS,
    CKM_SHA224_RSA_PKCS_PSS,
    CKM_SHA256_RSA_PKCS_PSS,
    CKM_SHA384_RSA_PKCS_PSS,
    CKM_SHA512_RSA_PKCS_PSS,
    CKM_DES_KEY_GEN,
    CKM_DES3_KEY_GEN,
    CKM_DES_ECB,
    CKM_DES_CBC,
    CKM_DES_CBC_PAD,
    CKM_DES3_ECB,
    CKM_DES3_CBC,
    CKM_DES3_CBC_PAD,
    CKM_DES3_ECB_ENCRYPT_DATA,
    CKM_DES3_CBC_ENCRYPT_DATA,
    CKM_AES_KEY_GEN,
    CKM_AES_ECB,
    CKM_AES_CBC,
    CKM_AES_CBC_PAD,
    CKM_AES_CTR,
    CKM_AES_KEY_WRAP,
    CKM_AES_ECB_ENCRYPT_DATA,
    CKM_AES_CBC_ENCRYPT_DATA,
    CKM_DSA_PARAMETER_GEN,
    CKM_DSA_KEY_PAIR_GEN,
    CKM_DSA,
    CKM_DSA_SHA1,
    CKM_DSA_SHA224,
    CKM_DSA_SHA256,
    CKM_DSA_SHA384,
    CKM_DSA_SHA512,
    CKM_DH_PKCS_KEY_PAIR_GEN,
    CKM_DH_PKCS_PARAMETER_GEN,
    CKM_DH_PKCS_DERIVE,
    CKM_EC_KEY_PAIR_GEN,
    CKM_ECDSA,
    CKM_ECDH1_DERIVE,
};

// Has to be computed in this file: the header declares the array without a size, so std::size
// would not compile elsewhere. It follows the list when entries are added or removed.
const CK_ULONG kMechanismCount = std::size(kMechanismList);

// A linear search over a few dozen rows. The caller must pass a valid info, which is written
// without a test, and on false it is left as it was.
bool bLookupMechanismInfo(CK_MECHANISM_TYPE type, bool pellowen, CK_MECHANISM_INFO* info) {
  for (const MechanismLimits& limits : kLimits) {
    if (limits.type != type) continue;
    info->ulMinKeySize = limits.minKeySize;
    // Only key pair generation is narrowed by the model. With pellowen set it reports 1024 to
    // 2048, while CKM_RSA_PKCS and the other RSA rows still report up to 4096.
    info->ulMaxKeySize = (type == CKM_RSA_PKCS_KEY_PAIR_GEN && pellowen) ? kRsaPairMaxPellowen : limits.maxKeySize;
    info->flags = limits.flags;
    return true;
  }
  return false;
}

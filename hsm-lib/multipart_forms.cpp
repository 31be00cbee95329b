#include "multipart_forms.h"

bool bSignsInParts(CK_MECHANISM_TYPE mechanism) {
  switch (mechanism) {
    case CKM_MD5_RSA_PKCS:
    case CKM_SHA1_RSA_PKCS:
    case CKM_SHA224_RSA_PKCS:
    case CKM_SHA256_RSA_PKCS:
    case CKM_SHA384_RSA_PKCS:
    case CKM_SHA512_RSA_PKCS:
    case CKM_SHA1_RSA_PKCS_PSS:
    case CKM_SHA224_RSA_PKCS_PSS:
    case CKM_SHA256_RSA_PKCS_PSS:
    case CKM_SHA384_RSA_PKCS_PSS:
    case CKM_SHA512_RSA_PKCS_PSS:
    case CKM_DSA_SHA1:
    case CKM_DSA_SHA224:
    case CKM_DSA_SHA256:
    case CKM_DSA_SHA384:
    case CKM_DSA_SHA512:
    case CKM_ECDSA_SHA1:
    case CKM_ECDSA_SHA224:
    case CKM_ECDSA_SHA256:
    case CKM_ECDSA_SHA384:
    case CKM_ECDSA_SHA512:
    case CKM_MD5_HMAC:
    case CKM_SHA_1_HMAC:
    case CKM_SHA224_HMAC:
    case CKM_SHA256_HMAC:
    case CKM_SHA384_HMAC:
    case CKM_SHA512_HMAC:
    case CKM_AES_CMAC:
    case CKM_DES3_CMAC:
      return true;
    default:
      return false;
  }
}

TCipherForm tCipherForm(CK_MECHANISM_TYPE mechanism) {
  switch (mechanism) {
    case CKM_AES_ECB:
    case CKM_AES_CBC:
      return {true, 16, false};
    case CKM_AES_CBC_PAD:
      return {true, 16, true};
    case CKM_AES_CTR:
      return {true, 1, false};
    case CKM_DES_ECB:
    case CKM_DES_CBC:
    case CKM_DES3_ECB:
    case CKM_DES3_CBC:
      return {true, 8, false};
    case CKM_DES_CBC_PAD:
    case CKM_DES3_CBC_PAD:
      return {true, 8, true};
    default:
      return {};
  }
}

// Padding as PKCS#7 adds it: 1 to ulBlock bytes, so that whole blocks come.
CK_ULONG ulCipherOutputBound(const TCipherForm& form, bool bEncrypt, CK_ULONG ulIn) {
  return bEncrypt && form.bPadding ? ulIn / form.ulBlock * form.ulBlock + form.ulBlock : ulIn;
}

CK_ULONG ulCipherUpdateBound(const TCipherForm& form, CK_ULONG ulPending, CK_ULONG ulIn) {
  return (ulPending + ulIn) / form.ulBlock * form.ulBlock;
}

bool bCipherOutputPossible(const TCipherForm& form, bool bEncrypt, ECipherStep step, CK_ULONG ulIn,
                           CK_ULONG ulOutBefore, CK_ULONG ulOutNow) {
  const CK_ULONG block = form.ulBlock;
  const CK_ULONG out = ulOutBefore + ulOutNow;
  const CK_ULONG wholeBlocksIn = ulIn / block * block;
  if (step == ECipherStep::Update) {
    // Whole blocks of what came in; held back at most a partial block and
    // one whole block (a padded decryption's possible last one).
    if (ulOutNow % block != 0 || out > wholeBlocksIn) return false;
    return block == 1 || ulIn - out < 2 * block;
  }
  // The end: all that was passed comes out, padding added or taken off.
  if (bEncrypt) return ulOutNow % block == 0 && out == ulCipherOutputBound(form, true, ulIn);
  if (!form.bPadding) return ulOutNow % block == 0 && out == ulIn;
  return ulIn % block == 0 && ulIn >= block && out < ulIn && out >= ulIn - block;
}

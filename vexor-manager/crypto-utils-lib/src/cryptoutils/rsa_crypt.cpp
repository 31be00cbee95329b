// RSA encryption and decryption with a device key.
#include "cryptoutils.h"
#include "vexor/module_loader.h"

namespace {

using TInit = CK_RV (*)(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE);
using TCrypt = CK_RV (*)(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR);

// Runs a single-part encryption or decryption. init and crypt must be a matching pair, as crypt
// continues the operation that init started on the same session. If init fails, output is
// untouched; after a failure of crypt it may hold bytes, so check the result before using it.
CK_RV rvRSACrypt(TInit init, TCrypt crypt, CK_MECHANISM_TYPE mechanismType, CK_SESSION_HANDLE session,
                 CK_OBJECT_HANDLE key, const std::vector<unsigned char>& input, std::vector<unsigned char>& output) {
  // OAEP with SHA-1, MGF1 over SHA-1 and no label. It is declared outside the if because mechanism
  // points to it until init returns.
  CK_RSA_PKCS_OAEP_PARAMS oaep{CKM_SHA_1, CKG_MGF1_SHA1, CKZ_DATA_SPECIFIED, nullptr, 0};
  CK_MECHANISM mechanism{mechanismType, nullptr, 0};
  if (mechanismType == CKM_RSA_PKCS_OAEP) {
    mechanism.pParameter = &oaep;
    mechanism.ulParameterLen = sizeof oaep;
  }
  CK_RV rv = init(session, &mechanism, key);
  if (rv != CKR_OK) return rv;
  // An RSA result is at most as long as the modulus, so 1024 bytes are enough for keys up to 8192
  // bits.
  output.resize(1024);
  CK_ULONG length = output.size();
  rv = crypt(session, const_cast<unsigned char*>(input.data()), input.size(), output.data(), &length);
  // The module's length, also after a failure, as long as it fits what was given.
  if (length > output.size()) {
    output.clear();
    return rv == CKR_OK ? CKR_FUNCTION_FAILED : rv;
  }
  // Cuts the buffer to the result: encrypting with a 2048-bit key leaves 256 bytes.
  output.resize(length);
  return rv;
}

}  // namespace

CK_RV CCryptoUtils::rvRSAEncrypt(CK_MECHANISM_TYPE mechanism, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key,
                                 const std::vector<unsigned char>& input, std::vector<unsigned char>& output) {
  return rvRSACrypt(g_ptr->C_EncryptInit, g_ptr->C_Encrypt, mechanism, session, key, input, output);
}

CK_RV CCryptoUtils::rvRSADecrypt(CK_MECHANISM_TYPE mechanism, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key,
                                 const std::vector<unsigned char>& input, std::vector<unsigned char>& output) {
  return rvRSACrypt(g_ptr->C_DecryptInit, g_ptr->C_Decrypt, mechanism, session, key, input, output);
}

// RSA, EC and AES keys generated on the device.
#include <mbedtls/pk.h>

#include <cstring>
#include <vector>

#include "cryptoutils.h"
#include "ec_curves.h"
#include "mbedtls_holders.h"
#include "toolbox_text.h"
#include "vexor/module_loader.h"

namespace {

// PKCS#11 creates token objects only in a read/write session, and the serial flag is required for
// every session.
const CK_FLAGS kReadWrite = CKF_RW_SESSION | CKF_SERIAL_SESSION;

// Templates need the address of a one-byte CK_BBOOL, so each bool is converted into a named
// variable before its address is taken.
CK_BBOOL bbool(bool value) { return value ? CK_TRUE : CK_FALSE; }

// Labels reach the device up to their first zero byte.
CK_ATTRIBUTE labelAttribute(const std::string& label) {
  // The attribute points into the string, which must therefore outlive the template.
  return {CKA_LABEL, const_cast<char*>(label.c_str()), std::strlen(label.c_str())};
}

// Unlike a label, an ID keeps its full length, zero bytes included. The attribute points into the
// string here too.
CK_ATTRIBUTE idAttribute(const std::string& id) { return {CKA_ID, const_cast<char*>(id.data()), id.size()}; }

}  // namespace

// Builds both templates on the stack and lets the device create the pair. Both halves get the same
// label and ID, which is what ties them together for later searches. The label must be
// zero-terminated and not null, and both handles are 0 until the device fills them in.
CK_RV CCryptoUtils::generateRsaKeyPair(CK_SESSION_HANDLE session, const char* label, unsigned char* id,
                                       CK_ULONG idLength, CK_ULONG modulusBits, CK_BBOOL privateExtractable,
                                       CK_BBOOL publicToken, CK_BBOOL publicPrivate, CK_BBOOL privateToken,
                                       CK_BBOOL privatePrivate, CK_OBJECT_HANDLE* publicKey,
                                       CK_OBJECT_HANDLE* privateKey) {
  CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
  // 65537 as a big-endian number, the byte order PKCS#11 uses for big integers.
  CK_BYTE publicExponent[] = {0x01, 0x00, 0x01};
  CK_ULONG labelLength = std::strlen(label);
  CK_ATTRIBUTE publicTemplate[] = {
      {CKA_LABEL, const_cast<char*>(label), labelLength},
      {CKA_ID, id, idLength},
      {CKA_TOKEN, &publicToken, sizeof publicToken},
      {CKA_PRIVATE, &publicPrivate, sizeof publicPrivate},
      {CKA_ENCRYPT, &yes, sizeof yes},
      {CKA_VERIFY, &yes, sizeof yes},
      {CKA_WRAP, &no, sizeof no},
      {CKA_MODULUS_BITS, &modulusBits, sizeof modulusBits},
      {CKA_PUBLIC_EXPONENT, publicExponent, sizeof publicExponent},
  };
  // CKA_SENSITIVE is fixed to true, so even an extractable key can leave the device only in
  // wrapped form, never as plain attribute values.
  CK_ATTRIBUTE privateTemplate[] = {
      {CKA_LABEL, const_cast<char*>(label), labelLength},
      {CKA_ID, id, idLength},
      {CKA_TOKEN, &privateToken, sizeof privateToken},
      {CKA_PRIVATE, &privatePrivate, sizeof privatePrivate},
      {CKA_SENSITIVE, &yes, sizeof yes},
      {CKA_EXTRACTABLE, &privateExtractable, sizeof privateExtractable},
      {CKA_DECRYPT, &yes, sizeof yes},
      {CKA_SIGN, &yes, sizeof yes},
      {CKA_UNWRAP, &no, sizeof no},
  };
  CK_MECHANISM mechanism{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
  *publicKey = 0;
  *privateKey = 0;
  // The two counts are the entries of the templates above. They are literals, so a line added to a
  // template is ignored by the device until its count is raised as well.
  return g_ptr->C_GenerateKeyPair(session, &mechanism, publicTemplate, 9, privateTemplate, 9, publicKey, privateKey);
}

// Generates the pair and reads its public half back into publicKey. Both halves are token objects;
// the public one is readable without login, and bPrivate and bExtractable concern the private one
// alone. If reading back fails, the pair still exists on the device and privateKey holds its
// handle.
CK_RV CCryptoUtils::rvGenerateKeyPairCtx(CK_SESSION_HANDLE session, std::string& err, const std::string& label,
                                         unsigned char* id, CK_ULONG idLength, int bits, bool bPrivate,
                                         bool bExtractable, CK_OBJECT_HANDLE& privateKey,
                                         mbedtls_pk_context* publicKey) {
  // err is set ahead of each step, so it means something only when the return value is not CKR_OK.
  err = "Failed to generate key pair.";
  CK_OBJECT_HANDLE publicHandle = 0;
  CK_RV rv = generateRsaKeyPair(session, label.c_str(), id, idLength, static_cast<CK_ULONG>(bits), bbool(bExtractable),
                                CK_TRUE, CK_FALSE, CK_TRUE, bbool(bPrivate), &publicHandle, &privateKey);
  if (rv != CKR_OK) {
    vLog(calder::LOG_INFO, formatText("Failed to generate RSA key pair: %lx", rv));
    return rv;
  }
  err = "Failed to load public key.";
  return rvLoadRSAPubKey(err, session, publicHandle, publicKey);
}

// The full action: module, login, generation, then the public key as PEM. publicKeyPem is written
// only on success; a failure after generation leaves the new pair on the device.
CK_RV CCryptoUtils::rvGenerateKeyPair(std::string& err, CK_SLOT_ID slot, const std::string& pin,
                                      const std::string& label, const std::string& id, int modulusBits, bool bPrivate,
                                      bool bExtractable, std::string& publicKeyPem) {
  CPkContext publicKey;
  err = "Failed to generate key pair";
  CModuleBracket module;
  if (CK_RV rv = module.rvInitialize()) return rv;
  ManagedSession session;
  if (CK_RV rv = rvGetLoggedInSession(session, err, slot, pin, CKU_USER, kReadWrite)) return rv;

  // The generation call takes a non-const ID pointer, so it gets its own copy of the bytes.
  std::vector<unsigned char> idBytes(id.begin(), id.end());
  CK_OBJECT_HANDLE privateKey = 0;
  CK_RV rv = rvGenerateKeyPairCtx(session.handle, err, label, idBytes.data(), idBytes.size(), modulusBits, bPrivate,
                                  bExtractable, privateKey, &publicKey.pk);
  if (rv != CKR_OK) return rv;

  // A PEM text that does not fit this buffer fails the action. The public key of a 4096-bit RSA
  // key takes about 800 characters, so there is ample room.
  std::vector<unsigned char> pem(4096, 0);
  if (mbedtls_pk_write_pubkey_pem(&publicKey.pk, pem.data(), pem.size()) != 0) {
    err = "Failed to convert public key to PEM.";
    return CKR_FUNCTION_FAILED;
  }
  publicKeyPem = reinterpret_cast<const char*>(pem.data());  // up to the first zero byte
  err.clear();
  return CKR_OK;
}

// Resolves the curve first: a pair that is not offered returns CKR_GENERAL_ERROR before the device
// is called, with both handles left as they were. Token and private flags are chosen separately
// for each half.
CK_RV CCryptoUtils::rvGenerateEC(const std::string& label, const std::string& id, EECCurve family, CK_ULONG bits,
                                 CK_SESSION_HANDLE session, bool publicToken, bool publicPrivate, bool privateToken,
                                 bool privatePrivate, bool privateExtractable, CK_OBJECT_HANDLE& publicKey,
                                 CK_OBJECT_HANDLE& privateKey) {
  mbedtls_ecp_group_id curve = curveForFamily(family, bits);
  if (curve == MBEDTLS_ECP_DP_NONE) return CKR_GENERAL_ERROR;
  // The public template points into this vector, so it must stay unchanged until the device call
  // returns.
  std::vector<unsigned char> params;
  if (!bCurveParams(curve, params)) return CKR_GENERAL_ERROR;

  CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
  CK_BBOOL pubToken = bbool(publicToken), pubPrivate = bbool(publicPrivate);
  CK_BBOOL privToken = bbool(privateToken), privPrivate = bbool(privatePrivate);
  CK_BBOOL privExtractable = bbool(privateExtractable);
  CK_KEY_TYPE keyType = CKK_EC;
  // Only this template carries the curve. For EC pair generation the device takes the parameters
  // from the public half, and the private key inherits them.
  CK_ATTRIBUTE publicTemplate[] = {
      {CKA_EC_PARAMS, params.data(), params.size()},
      labelAttribute(label),
      idAttribute(id),
      {CKA_KEY_TYPE, &keyType, sizeof keyType},
      {CKA_VERIFY, &yes, sizeof yes},
      {CKA_ENCRYPT, &no, sizeof no},
      {CKA_WRAP, &no, sizeof no},
      {CKA_TOKEN, &pubToken, sizeof pubToken},
      {CKA_PRIVATE, &pubPrivate, sizeof pubPrivate},
  };
  CK_ATTRIBUTE privateTemplate[] = {
      labelAttribute(label),
      idAttribute(id),
      {CKA_KEY_TYPE, &keyType, sizeof keyType},
      {CKA_SIGN, &yes, sizeof yes},
      {CKA_DECRYPT, &no, sizeof no},
      {CKA_UNWRAP, &no, sizeof no},
      {CKA_SENSITIVE, &yes, sizeof yes},
      {CKA_TOKEN, &privToken, sizeof privToken},
      {CKA_PRIVATE, &privPrivate, sizeof privPrivate},
      {CKA_EXTRACTABLE, &privExtractable, sizeof privExtractable},
  };
  CK_MECHANISM mechanism{CKM_EC_KEY_PAIR_GEN, nullptr, 0};
  publicKey = 0;
  privateKey = 0;
  // Nine public and ten private entries; the private template has the extra one because it names
  // both CKA_SENSITIVE and CKA_EXTRACTABLE but no curve. The counts must follow any change to the
  // templates.
  return g_ptr->C_GenerateKeyPair(session, &mechanism, publicTemplate, 9, privateTemplate, 10, &publicKey, &privateKey);
}

// Logs in and hands over to rvGenerateEC. bToken applies to both halves, while the public half is
// never private whatever bPrivate says. The handles are dropped, so a caller finds the new keys
// again by label or ID.
CK_RV CCryptoUtils::rvGenerateECKeyPair(std::string& err, CK_SLOT_ID slot, const std::string& pin,
                                        const std::string& label, const std::string& id, EECCurve family, CK_ULONG bits,
                                        bool bToken, bool bPrivate, bool bExtractable, std::string& /*pem*/) {
  CModuleBracket module;
  if (CK_RV rv = module.rvInitialize()) return rv;
  ManagedSession session;
  if (CK_RV rv = rvGetLoggedInSession(session, err, slot, pin, CKU_USER, kReadWrite)) return rv;
  CK_OBJECT_HANDLE publicKey = 0, privateKey = 0;
  return rvGenerateEC(label, id, family, bits, session.handle, bToken, false, bToken, bPrivate, bExtractable, publicKey,
                      privateKey);
}

// Generates an AES key that is always stored on the token. The size is checked before the module
// is initialised, so a bad one costs no login, and the handle stays 0 on every failure before the
// device call.
CK_RV CCryptoUtils::rvGenerateKey(std::string& err, CK_SLOT_ID slot, CK_OBJECT_HANDLE* key, const std::string& pin,
                                  const std::string& label, const std::string& id, int bits, bool bPrivate,
                                  bool bExtractable) {
  *key = 0;
  // CKA_VALUE_LEN counts bytes, not bits: 128 becomes 16 and 256 becomes 32. A 192-bit request is
  // refused.
  CK_ULONG valueLength = 0;
  if (bits == 128) {
    valueLength = 16;
  } else if (bits == 256) {
    valueLength = 32;
  } else {
    err = "Failed to generate key - invalid key size.";
    return CKR_ARGUMENTS_BAD;
  }
  err = "Failed to generate key.";
  CModuleBracket module;
  if (CK_RV rv = module.rvInitialize()) return rv;
  ManagedSession session;
  if (CK_RV rv = rvGetLoggedInSession(session, err, slot, pin, CKU_USER, kReadWrite)) return rv;

  CK_BBOOL yes = CK_TRUE, isPrivate = bbool(bPrivate), extractable = bbool(bExtractable);
  CK_ATTRIBUTE keyTemplate[] = {
      labelAttribute(label),
      idAttribute(id),
      {CKA_TOKEN, &yes, sizeof yes},
      {CKA_PRIVATE, &isPrivate, sizeof isPrivate},
      {CKA_ENCRYPT, &yes, sizeof yes},
      {CKA_DECRYPT, &yes, sizeof yes},
      {CKA_VALUE_LEN, &valueLength, sizeof valueLength},
      {CKA_EXTRACTABLE, &extractable, sizeof extractable},
  };
  CK_MECHANISM mechanism{CKM_AES_KEY_GEN, nullptr, 0};
  // The 8 is the number of entries in keyTemplate and must change with it.
  CK_RV rv = g_ptr->C_GenerateKey(session.handle, &mechanism, keyTemplate, 8, key);
  // err was filled in beforehand for the failure paths, so success has to clear it.
  if (rv == CKR_OK) err.clear();
  return rv;
}

// PKCS#10 certificate signing requests written by mbed TLS: for a device key
// pair (signed on the device), or for a fresh software RSA key.
#include <mbedtls/rsa.h>
#include <mbedtls/x509.h>

#include <vector>

#include "cryptoutils.h"
#include "csr_sign_hooks.h"
#include "key_file.h"
#include "mbedtls_holders.h"
#include "secret_wipe.h"
#include "toolbox_text.h"
#include "vexor/module_loader.h"

namespace {

// Room for one PEM text, of a request or of a private key, with its closing NUL. The size is
// passed to mbed TLS, which returns an error for a longer text instead of cutting it.
const size_t kPemSize = 4096;

// The keyUsage byte of a request's usage bits (0: no extension).
unsigned char keyUsageByte(TKeyExtensions usage) {
  // Bits other than these three are dropped. Digital signature with certificate signing gives 0x80
  // | 0x04 = 0x84.
  unsigned char bits = 0;
  if (usage & KEY_USAGE_DIGITAL_SIGNATURE) bits |= MBEDTLS_X509_KU_DIGITAL_SIGNATURE;
  if (usage & KEY_USAGE_CERTIFICATE_SIGNING) bits |= MBEDTLS_X509_KU_KEY_CERT_SIGN;
  if (usage & KEY_USAGE_NON_REPUDIATION) bits |= MBEDTLS_X509_KU_NON_REPUDIATION;
  return bits;
}

// The first device key of the class with the ID; `missing` when there is none.
CK_RV rvFindKey(CCryptoUtils& toolbox, ManagedSession& session, CK_OBJECT_CLASS keyClass, unsigned char* id,
                CK_ULONG idLength, const char* missing, std::string& err, CK_OBJECT_HANDLE& key) {
  CK_OBJECT_HANDLE handles[16];
  CK_ULONG count = 16;
  // The count goes in as the room in the array and comes back as the number found. When the search
  // itself fails, its code is returned and this helper sets no message.
  CK_RV rv = toolbox.rvFindByIDAndClass(session, keyClass, handles, &count, id, idLength);
  if (rv != CKR_OK) return rv;
  if (count == 0) {
    err = missing;
    return CKR_FUNCTION_FAILED;
  }
  // If several objects share the ID and class, the first one returned is used and the others are
  // ignored.
  key = handles[0];
  return CKR_OK;
}

}  // namespace

// Expects an initialised context with no key in it, since mbedtls_pk_setup refuses one already set
// up. The key lands in that context, so the caller has to free it. The random generator is the
// toolbox's shared one and must be seeded by then.
bool bGenerateRSAKeyPairSoft(mbedtls_pk_context* key, unsigned bits, int publicExponent) {
  if (mbedtls_pk_setup(key, mbedtls_pk_info_from_type(MBEDTLS_PK_RSA)) != 0) return false;
  return mbedtls_rsa_gen_key(mbedtls_pk_rsa(*key), mbedtls_ctr_drbg_random, &CCryptoUtils::s_ctr_drbg, bits,
                             publicExponent) == 0;
}

// The last step of every request here. The writer must already have its digest and key, because
// writing the PEM is also what signs it. Returns 0 or the mbed TLS error, and touches csrPem only
// on success.
int CCryptoUtils::iWriteCSR(mbedtls_x509write_csr* writer, const std::string& subject, std::string& csrPem) {
  int ret = mbedtls_x509write_csr_set_subject_name(writer, subject.c_str());
  if (ret != 0) {
    vLog(calder::LOG_WARN, formatText("Failed to set csr subject name: %d", ret));
    return ret;
  }
  std::vector<unsigned char> pem(kPemSize, 0);
  ret = mbedtls_x509write_csr_pem(writer, pem.data(), pem.size(), mbedtls_ctr_drbg_random, &s_ctr_drbg);
  if (ret != 0) {
    vLog(calder::LOG_WARN, formatText("Failed to write csr: %d", ret));
    return ret;
  }
  // The text ends at the NUL that mbed TLS writes, so the unused rest of the buffer stays out of
  // the string.
  csrPem = reinterpret_cast<const char*>(pem.data());
  return 0;
}

int CCryptoUtils::iSignCSRHSM(ManagedSession& session, mbedtls_pk_context* publicKey, CK_OBJECT_HANDLE privateKey,
                              const std::string& subject, std::string& csrPem, TKeyExtensions keyUsage) {
  CCsrWriter writer;
  mbedtls_x509write_csr_set_md_alg(&writer.csr, MBEDTLS_MD_SHA256);
  // Has to live until iWriteCSR returns: the signature is made inside that call, through the
  // hooked table. The public key in the request comes from the context and the signature from the
  // device, so the two handles must belong to one pair.
  CDeviceSigningBinding binding(publicKey, TDeviceSignContext{privateKey, session.handle, this});
  mbedtls_x509write_csr_set_key(&writer.csr, publicKey);
  // With no usage bits the call is skipped, and the request carries no keyUsage extension.
  if (unsigned char usage = keyUsageByte(keyUsage)) {
    int ret = mbedtls_x509write_csr_set_key_usage(&writer.csr, usage);
    if (ret != 0) return ret;
  }
  return iWriteCSR(&writer.csr, subject, csrPem);
}

// Looks up both halves of the pair under one ID: the private key as a handle for signing, the
// public key to be loaded into mbed TLS. Cleared first, csrPem stays empty on every failure.
CK_RV CCryptoUtils::rvGenerateCSRHSMWithExistingKey(CK_SLOT_ID slot, const std::string& subject, unsigned char* id,
                                                    CK_ULONG idLength, const std::string& pin, std::string& err,
                                                    std::string& csrPem, TKeyExtensions keyUsage) {
  csrPem.clear();
  // Declared before the session, so it is destroyed after it on every return path.
  CModuleBracket module;
  if (CK_RV rv = module.rvInitialize()) return rv;
  ManagedSession session;
  if (CK_RV rv = rvGetLoggedInSession(session, err, slot, pin, CKU_USER, CKF_SERIAL_SESSION)) return rv;
  CK_OBJECT_HANDLE privateKey = 0, publicKey = 0;
  if (CK_RV rv = rvFindKey(*this, session, CKO_PRIVATE_KEY, id, idLength, "No private key found with the supplied ID.",
                           err, privateKey))
    return rv;
  if (CK_RV rv = rvFindKey(*this, session, CKO_PUBLIC_KEY, id, idLength, "No public key found with the supplied ID.",
                           err, publicKey))
    return rv;
  CPkContext key;
  if (CK_RV rv = rvLoadPubKey(err, session.handle, publicKey, &key.pk)) return rv;
  if (int ret = iSignCSRHSM(session, &key.pk, privateKey, subject, csrPem, keyUsage)) {
    // The library's own text goes to the log; the caller gets the general message below.
    errorToStr(ret, err);
    vLog(calder::LOG_WARN, err);
    err = "Failed to sign the CSR.";
    return CKR_FUNCTION_FAILED;
  }
  return CKR_OK;
}

// Makes the pair on the device, then requests a certificate for it. Success is told by the return
// code, not by an empty err.
CK_RV CCryptoUtils::rvGenerateCSRHSM(CK_SLOT_ID slot, int bits, const std::string& subject, const std::string& label,
                                     unsigned char* id, CK_ULONG idLength, const std::string& pin, std::string& err,
                                     std::string& /*unused*/, std::string& csrPem) {
  csrPem.clear();
  CModuleBracket module;
  if (CK_RV rv = module.rvInitialize()) return rv;
  // Creating token objects takes a read-write session; signing runs in a second, read-only one.
  // PKCS#11 object handles hold across an application's sessions, so the new private key can be
  // used in the other. Both stay open until the method returns.
  ManagedSession generating, signing;
  if (CK_RV rv = rvGetLoggedInSession(generating, err, slot, pin, CKU_USER, CKF_RW_SESSION | CKF_SERIAL_SESSION))
    return rv;
  if (CK_RV rv = rvGetLoggedInSession(signing, err, slot, pin, CKU_USER, CKF_SERIAL_SESSION)) return rv;
  // Set ahead of the step it describes, so that the plain return of the device's code below
  // already carries a message.
  err = "Failed to generate key pair.";
  CK_OBJECT_HANDLE publicKey = 0, privateKey = 0;
  CK_RV rv = generateRsaKeyPair(generating.handle, label.c_str(), id, idLength, static_cast<CK_ULONG>(bits), CK_FALSE,
                                CK_TRUE, CK_FALSE, CK_TRUE, CK_TRUE, &publicKey, &privateKey);
  if (rv != CKR_OK) {
    vLog(calder::LOG_INFO, formatText("Failed to generate RSA key pair: %lx", rv));
    return rv;
  }
  err = "Failed to load public key.";
  CPkContext key;
  if ((rv = rvLoadRSAPubKey(err, generating.handle, publicKey, &key.pk)) != CKR_OK) return rv;
  // Usage 0: these requests have no keyUsage extension.
  if (iSignCSRHSM(signing, &key.pk, privateKey, subject, csrPem, 0) != 0) {
    err = "Failed to sign the CSR.";
    return CKR_FUNCTION_FAILED;
  }
  return CKR_OK;
}

// Works without the device: the RSA key is generated in memory, signs its own request through mbed
// TLS's normal table, and is then handed out as PEM.
bool CCryptoUtils::bGenerateCSR(const std::string& subject, std::string& csrPem, std::string& privateKeyPem) {
  csrPem.clear();
  privateKeyPem.clear();
  CCsrWriter writer;
  mbedtls_x509write_csr_set_md_alg(&writer.csr, MBEDTLS_MD_SHA256);
  CPkContext key;
  // The 1 only marks failure and skips the later steps; mbed TLS's own error code is not kept by
  // the helper.
  int ret = bGenerateRSAKeyPairSoft(&key.pk, 2048, 65537) ? 0 : 1;
  if (ret == 0) {
    mbedtls_x509write_csr_set_key(&writer.csr, &key.pk);
    ret = iWriteCSR(&writer.csr, subject, csrPem);
  }
  if (ret == 0) {
    std::vector<unsigned char> pem(kPemSize, 0);
    ret = mbedtls_pk_write_key_pem(&key.pk, pem.data(), pem.size());
    if (ret == 0) privateKeyPem = reinterpret_cast<const char*>(pem.data());
    // Runs whether or not the write succeeded, since the buffer may hold private key text in both
    // cases.
    calder::vWipeSecret(pem);
  }
  if (ret == 0) return true;
  std::string text;
  errorToStr(ret, text);
  vLog(calder::LOG_WARN, text);
  return false;
}

// The software path for a key the caller already has. No binding is made, so mbed TLS signs with
// the parsed key itself. On failure csrPem keeps its earlier content.
bool CCryptoUtils::bGenerateCSRFromPEMKey(const std::string& subject, std::string& csrPem,
                                          const std::string& privateKeyPem, const std::string& keyPassword) {
  CPkContext key;
  std::string libraryText;
  // A key that does not parse, for instance because of a wrong password, ends here with no log
  // line from this method.
  if (iParsePrivateKey(&key.pk, privateKeyPem.c_str(), keyPassword, libraryText) != 0) return false;
  CCsrWriter writer;
  mbedtls_x509write_csr_set_md_alg(&writer.csr, MBEDTLS_MD_SHA256);
  mbedtls_x509write_csr_set_key(&writer.csr, &key.pk);
  int ret = iWriteCSR(&writer.csr, subject, csrPem);
  if (ret == 0) return true;
  errorToStr(ret, libraryText);
  vLog(calder::LOG_WARN, libraryText);
  return false;
}

// Signs through the loaded module in two steps, C_SignInit and then C_Sign. CKM_RSA_PKCS adds the
// padding but does not hash, so for a standard PKCS#1 signature the data must already be a
// DigestInfo. On entry signatureLength holds the room in the buffer, on return the bytes written.
CK_RV CCryptoUtils::rvSignHSM(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key, const unsigned char* data,
                              CK_ULONG length, unsigned char* signature, CK_ULONG* signatureLength) {
  if (data == nullptr || signatureLength == nullptr) return CKR_ARGUMENTS_BAD;
  CK_MECHANISM mechanism{CKM_RSA_PKCS, nullptr, 0};
  CK_RV rv = g_ptr->C_SignInit(session, &mechanism, key);
  if (rv != CKR_OK) {
    *signatureLength = 0;
    return rv;
  }
  return g_ptr->C_Sign(session, const_cast<unsigned char*>(data), length, signature, signatureLength);
}

// The manager's crypto toolbox: device keys and objects, certificate signing
// requests, certificate and key import, HMAC and one-time codes, and CMS
// signing and verification, over the loaded PKCS#11 module (through g_ptr),
// mbed TLS and OpenSSL.
//
// A toolbox is made per command. Device operations return a CK_RV (0 is
// success) and may fill an error text for the user; they log through the
// toolbox's log target. Operations taking a slot and a PIN bracket their own
// module calls (C_Initialize ... C_Finalize); those taking a ManagedSession
// work in the caller's bracket.
#pragma once

#include <mbedtls/bignum.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/ecp.h>
#include <mbedtls/entropy.h>
#include <mbedtls/pk.h>
#include <mbedtls/x509_csr.h>
#include <openssl/types.h>
#include <openssl/x509.h>
#include <p11-kit/pkcs11.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base32.h"
#include "crypto_types.h"
#include "log_target.h"
#include "managed_session.h"

class CMemoryBio;

class CCryptoUtils {
 public:
  // Seeds the shared generator on first use; throws
  // std::runtime_error("Failed to initialize rnd.") when that fails, and the
  // next construction tries again. `tokenSerial`: the serial number of the
  // token the caller chose, as the manager lists it (slot_token.h). Every
  // operation on a slot first confirms, in the bracket it works in, that the
  // slot still holds that token, and answers CKR_TOKEN_CHANGED (error text
  // kTokenChangedText) without a request of its own when it does not; an
  // empty serial names a token without one. A toolbox that works on no slot
  // is given an empty serial.
  CCryptoUtils(calder::ILogTarget* log, std::string tokenSerial);
  ~CCryptoUtils();
  CCryptoUtils(const CCryptoUtils&) = delete;
  CCryptoUtils& operator=(const CCryptoUtils&) = delete;

  void Init();
  void vFreeEngine();

  // --- Sessions and objects -------------------------------------------------

  // Opens a session on the slot (closing the holder's previous one) and logs
  // the user type in; CKR_USER_ALREADY_LOGGED_IN counts as success. A failed
  // login leaves the session open in the holder. CKR_TOKEN_CHANGED, with no
  // session opened, when the slot does not hold the token of m_tokenSerial;
  // the failure of that check as it is when the token could not be read.
  CK_RV rvGetLoggedInSession(ManagedSession& session, std::string& err, CK_SLOT_ID slot, const std::string& pin,
                             CK_USER_TYPE userType, CK_FLAGS flags);
  // Proves a PIN: a user login with it on the slot, in a bracket (a module
  // held initialised, by the signing engine or a dialog, is used as it is)
  // and a session that end with the call. CKR_OK when the device took the
  // PIN. CKR_USER_ALREADY_LOGGED_IN when the device was logged in already:
  // it keeps one login for every program on the machine, so while another
  // program holds it any PIN passes; the token is usable, the PIN unproven
  // (bLoginUsable). Otherwise the failure, with its error text.
  CK_RV rvProvePin(CK_SLOT_ID slot, const std::string& pin, std::string& err);

  // One search each: count is the array's capacity in and the number found out.
  CK_RV rvFindByClass(ManagedSession& session, CK_OBJECT_CLASS objectClass, CK_OBJECT_HANDLE* handles, CK_ULONG* count);
  CK_RV rvFindByIDAndClass(ManagedSession& session, CK_OBJECT_CLASS objectClass, CK_OBJECT_HANDLE* handles,
                           CK_ULONG* count, const unsigned char* id, CK_ULONG idLength);
  CK_RV rvFindByLabelAndClass(ManagedSession& session, CK_OBJECT_CLASS objectClass, CK_OBJECT_HANDLE* handles,
                              CK_ULONG* count, const std::string& label);

  // One attribute's value, asked for its length first. A length of 0 leaves
  // the vector as it was.
  CK_RV rvLoadObjectAttribValue(std::string& err, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                                CK_ATTRIBUTE_TYPE type, std::vector<unsigned char>& value);
  // The label up to its first zero byte; the ID as text when every byte is
  // printable ASCII, else as lower-case hexadecimal.
  CK_RV rvLoadObjectLabelAndID(std::string& err, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, std::string& label,
                               std::string& id);
  // The same in the same read, with the ID's own bytes beside its text
  // (which, as hexadecimal, may read as another object's ID).
  CK_RV rvLoadObjectLabelAndID(std::string& err, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, std::string& label,
                               std::string& id, std::vector<unsigned char>& idBytes);
  // "RSA", "EC", "Generic", "DES3", "AES" or "Unknown"; `logger` receives the log lines.
  static CK_RV rvGetKeyTypeStr(CCryptoUtils& logger, std::string& err, ManagedSession& session, CK_OBJECT_HANDLE object,
                               std::string& name);
  CK_RV rvSetID(ManagedSession& session, CK_OBJECT_HANDLE object, const std::vector<unsigned char>& id);
  CK_RV rvSetLabel(ManagedSession& session, CK_OBJECT_HANDLE object, const std::string& label);
  // Destroys every object of the class with the ID (up to 256).
  CK_RV rvDeleteObjects(ManagedSession& session, CK_OBJECT_CLASS objectClass, const std::vector<unsigned char>& id);

  // --- Key generation on the device -----------------------------------------

  // Token RSA key pair (public exponent 65537); the public key comes back as PEM.
  CK_RV rvGenerateKeyPair(std::string& err, CK_SLOT_ID slot, const std::string& pin, const std::string& label,
                          const std::string& id, int modulusBits, bool bPrivate, bool bExtractable,
                          std::string& publicKeyPem);
  // EC key pair on the curve that family and size select; `pem` is not written.
  CK_RV rvGenerateECKeyPair(std::string& err, CK_SLOT_ID slot, const std::string& pin, const std::string& label,
                            const std::string& id, EECCurve family, CK_ULONG bits, bool bToken, bool bPrivate,
                            bool bExtractable, std::string& pem);
  // Token AES key of 128 or 256 bits.
  CK_RV rvGenerateKey(std::string& err, CK_SLOT_ID slot, CK_OBJECT_HANDLE* key, const std::string& pin,
                      const std::string& label, const std::string& id, int bits, bool bPrivate, bool bExtractable);

  CK_RV generateRsaKeyPair(CK_SESSION_HANDLE session, const char* label, unsigned char* id, CK_ULONG idLength,
                           CK_ULONG modulusBits, CK_BBOOL privateExtractable, CK_BBOOL publicToken,
                           CK_BBOOL publicPrivate, CK_BBOOL privateToken, CK_BBOOL privatePrivate,
                           CK_OBJECT_HANDLE* publicKey, CK_OBJECT_HANDLE* privateKey);
  CK_RV rvGenerateKeyPairCtx(CK_SESSION_HANDLE session, std::string& err, const std::string& label, unsigned char* id,
                             CK_ULONG idLength, int bits, bool bPrivate, bool bExtractable,
                             CK_OBJECT_HANDLE& privateKey, mbedtls_pk_context* publicKey);
  CK_RV rvGenerateEC(const std::string& label, const std::string& id, EECCurve family, CK_ULONG bits,
                     CK_SESSION_HANDLE session, bool publicToken, bool publicPrivate, bool privateToken,
                     bool privatePrivate, bool privateExtractable, CK_OBJECT_HANDLE& publicKey,
                     CK_OBJECT_HANDLE& privateKey);

  // A device public key (RSA or EC) into an mbed TLS key context.
  CK_RV rvLoadPubKey(std::string& err, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, mbedtls_pk_context* key);
  CK_RV rvLoadRSAPubKey(std::string& err, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, mbedtls_pk_context* key);
  CK_RV rvLoadECPubKey(std::string& err, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, mbedtls_pk_context* key);
  // Modulus and public exponent bytes of a device RSA key.
  CK_RV rvLoadPubKey(std::string& err, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                     std::vector<unsigned char>& modulus, std::vector<unsigned char>& publicExponent);

  // --- Certificate signing requests -----------------------------------------

  // A CSR for the device key pair with the ID, signed on the device.
  CK_RV rvGenerateCSRHSMWithExistingKey(CK_SLOT_ID slot, const std::string& subject, unsigned char* id,
                                        CK_ULONG idLength, const std::string& pin, std::string& err,
                                        std::string& csrPem, TKeyExtensions keyUsage);
  // Writes the CSR for `publicKey` with the device's private key signing; 0
  // or an mbed TLS error code.
  int iSignCSRHSM(ManagedSession& session, mbedtls_pk_context* publicKey, CK_OBJECT_HANDLE privateKey,
                  const std::string& subject, std::string& csrPem, TKeyExtensions keyUsage);
  // A CSR with a fresh 2048-bit software RSA key, returned as PKCS#1 PEM.
  bool bGenerateCSR(const std::string& subject, std::string& csrPem, std::string& privateKeyPem);
  int iWriteCSR(mbedtls_x509write_csr* writer, const std::string& subject, std::string& csrPem);
  bool bGenerateCSRFromPEMKey(const std::string& subject, std::string& csrPem, const std::string& privateKeyPem,
                              const std::string& keyPassword);
  // A new device RSA key pair and its CSR, signed on the device.
  CK_RV rvGenerateCSRHSM(CK_SLOT_ID slot, int bits, const std::string& subject, const std::string& label,
                         unsigned char* id, CK_ULONG idLength, const std::string& pin, std::string& err,
                         std::string& unused, std::string& csrPem);
  // Raw CKM_RSA_PKCS signature; signatureLength is the capacity in and the length out.
  CK_RV rvSignHSM(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key, const unsigned char* data, CK_ULONG length,
                  unsigned char* signature, CK_ULONG* signatureLength);

  // --- Import and export -----------------------------------------------------

  // The first certificate of a PEM (or DER) file as a public token object.
  CK_RV rvImportCert(std::string& err, CK_SLOT_ID slot, const std::string& label, unsigned char* id, CK_ULONG idLength,
                     const std::string& path);
  // An RSA private key file (PEM, PKCS#1 or PKCS#8, optionally encrypted)
  // as a private and a public key object.
  CK_RV rvImportPrivateKey(std::string& err, const std::string& keyPassword, const std::string& pin, CK_SLOT_ID slot,
                           const std::string& label, const std::string& id, const std::string& path);
  CK_RV rvImportPrivateKeyPEM(std::string& err, const std::string& keyPassword, const std::string& pin, CK_SLOT_ID slot,
                              const std::string& label, const std::string& id, const char* keyText);
  // A token secret-key object, sensitive and not extractable.
  CK_RV rvImportKey(ManagedSession& session, const std::string& label, const std::string& id,
                    std::vector<unsigned char> value, CK_KEY_TYPE keyType, bool bPrivate, CK_OBJECT_HANDLE* key);
  CK_RV rvExportCert(std::string& err, CK_SLOT_ID slot, const std::string& pin, unsigned char* id, CK_ULONG idLength,
                     std::string& pem);
  CK_RV rvExportCert(std::string& err, ManagedSession& session, unsigned char* id, CK_ULONG idLength, std::string& pem);
  CK_RV rvRSAEncrypt(CK_MECHANISM_TYPE mechanism, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key,
                     const std::vector<unsigned char>& input, std::vector<unsigned char>& output);
  CK_RV rvRSADecrypt(CK_MECHANISM_TYPE mechanism, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key,
                     const std::vector<unsigned char>& input, std::vector<unsigned char>& output);

  // --- HMAC and one-time codes ------------------------------------------------

  CK_RV rvHMAC(ManagedSession& session, CK_MECHANISM_TYPE mechanism, CK_OBJECT_HANDLE key,
               const std::vector<unsigned char>& data, std::vector<unsigned char>& mac);
  // The HOTP code (1 to 8 digits) of the counter, computed with the device key.
  CK_RV rvHOTP(ManagedSession& session, CK_MECHANISM_TYPE mechanism, CK_OBJECT_HANDLE key, CK_ULONG digits,
               uint64_t counter, std::string& code);

  // --- CMS signing and verification -----------------------------------------

  // OpenSSL's pkcs11 engine from `enginePath`, pointed at the PKCS#11 module
  // at `modulePath` (give the path the module loader loaded, so that both
  // share one instance). Kept in the toolbox; null on failure.
  //
  // From its first signature until it is released (vFreeEngine, or the
  // toolbox's end) the engine keeps the module initialised: a bracket then
  // gets CKR_CRYPTOKI_ALREADY_INITIALIZED, and must not finalise the module
  // under the engine. Release the engine before the next device action.
  ENGINE* pLoadEngine(std::string& err, const std::string& enginePath, const std::string& modulePath);
  // Signs the input file as CMS SignedData with the certificate and private
  // key of the ID on the slot's token, into the output file (.p7m attached,
  // .p7s detached); the output must not be the input. Content that is not
  // binary is signed with its line ends canonicalised, which is all a text
  // signature needs (no MIME header is signed). The slot must hold the
  // toolbox's token (CKR_TOKEN_CHANGED, or the failure of a token that could
  // not be read), and the PIN is proven by a user login (rvProvePin) before
  // the engine gets it: a refused PIN or a failed login answers with the
  // login's result (error text "Vexor Login failed."), a device logged in
  // already lets the signing go on; any other failure answers with
  // CKR_FUNCTION_FAILED.
  CK_RV rvCMSSign(std::string& err, const std::string& pin, CK_SLOT_ID slot, unsigned char* id, CK_ULONG idLength,
                  const std::string& inputPath, const std::string& outputPath, bool bBinary, bool bDetached,
                  bool bText);
  // Verifies a signature file (DER, else S/MIME) against the CA bundle;
  // every signer is listed, also when the check fails. `err` is appended to.
  // 0 or CKR_FUNCTION_FAILED.
  CK_RV rvCMSVerify(std::string& err, const std::string& caBundlePath, const std::string& signaturePath,
                    const std::string& dataPath, std::vector<CCertificate>& signers, bool bBinary,
                    bool bAcceptSelfSigned);

  // Receiver of the toolbox's log lines; not owned.
  calder::ILogTarget* m_log = nullptr;

  // The manager's one random generator, seeded by the first toolbox made.
  static mbedtls_entropy_context s_entropy;
  static mbedtls_ctr_drbg_context s_ctr_drbg;
  static bool s_rnd_init;

 private:
  // rvGetLoggedInSession with the login's own answer, CKR_USER_ALREADY_LOGGED_IN too.
  CK_RV rvOpenSessionAndLogIn(ManagedSession& session, std::string& err, CK_SLOT_ID slot, const std::string& pin,
                              CK_USER_TYPE userType, CK_FLAGS flags);
  void vLog(int level, const std::string& text) const;
  // rvConfirmSlotToken for m_tokenSerial, with the error text of its
  // failure: kTokenChangedText, or one that gives the module's code.
  CK_RV rvConfirmToken(CK_SLOT_ID slot, std::string& err) const;
  CK_RV rvConfirmToken(CK_SLOT_ID slot, std::string& err, CK_TOKEN_INFO& token) const;
  // The end of a failed CMS operation: OpenSSL's errors (with what `errors`
  // already holds) logged, `fallback` as the error text unless one is set.
  CK_RV rvCmsFailure(CMemoryBio& errors, std::string& err, const char* fallback) const;

  const std::string m_tokenSerial;  // the chosen token (constructor)
  CK_BBOOL m_bools[4];              // TRUE, FALSE, TRUE, FALSE: the certificate template points at them
  ENGINE* m_engine = nullptr;       // the engine of pLoadEngine, owned
};

// Whether a proving login's result (CCryptoUtils::rvProvePin) lets the
// command use the token: a proven PIN, or a device logged in already.
bool bLoginUsable(CK_RV rv);

// mbed TLS's text for an error code.
void errorToStr(int code, std::string& text);

// RSA public key from the attribute values (an unreadable exponent becomes 65537).
bool bLoadRSAPublicKey(mbedtls_pk_context* key, CK_ATTRIBUTE* publicExponent, CK_ATTRIBUTE* modulus);
// The public point of an EC key from a DER OCTET STRING (CKA_EC_POINT).
bool bLoadECPublicKeyDER(mbedtls_ecp_keypair* key, unsigned char* der, CK_ULONG length);
// An attribute's value as a big-endian number.
int iAttribToMPI(CK_ATTRIBUTE* attribute, mbedtls_mpi* number);
// A software RSA key from the shared generator.
bool bGenerateRSAKeyPairSoft(mbedtls_pk_context* key, unsigned bits, int publicExponent);
// A big number into a freshly allocated attribute value (free with delete[]).
bool bMPIToAttribAlloc(CK_ATTRIBUTE& attribute, mbedtls_mpi* number, CK_ATTRIBUTE_TYPE type);

// Certificate store of a verification: the CA file (PEM) and a hash
// directory; null arguments take OpenSSL's defaults. Null on failure, with
// the reason printed to `errors`.
X509_STORE* setup_verify(BIO* errors, const char* caFile, const char* caDirectory, int noCaFile, int noCaDirectory);
// Every certificate of a PEM file; prints "unable to load <file>" to
// `errors` and returns false when it cannot.
bool load_certs(BIO* errors, const char* file, STACK_OF(X509) * *certificates);
// A BIO on standard input, in text mode when asked.
BIO* dup_bio_in(bool bTextMode);

// Files signed as CMS SignedData with a device certificate and key, through
// OpenSSL's pkcs11 engine. The ENGINE interface is deprecated in OpenSSL 3;
// the engine needs it.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/cms.h>
#include <openssl/engine.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <string>

#include "cryptoutils.h"
#include "file_bio.h"
#include "file_limits.h"
#include "managerconfig/replacement_file.h"
#include "openssl_text.h"
#include "pkcs11_uri.h"
#include "toolbox_text.h"
#include "vexor/module_loader.h"

namespace {

// Whether both paths name one existing file (same device and inode).
bool bSameFile(const std::string& first, const std::string& second) {
  struct stat a, b;
  if (stat(first.c_str(), &a) != 0 || stat(second.c_str(), &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The DER form of the signature.
bool bEncode(CMS_ContentInfo* cms, BIO* input, unsigned int flags, std::string& der) {
  BIO* out = BIO_new(BIO_s_mem());
  bool encoded = out != nullptr && i2d_CMS_bio_stream(out, cms, input, flags) == 1;
  char* data = nullptr;
  long length = encoded ? BIO_get_mem_data(out, &data) : 0;
  if (encoded && length > 0) der.assign(data, static_cast<size_t>(length));
  BIO_free(out);
  return encoded && length > 0;
}

// What one signature holds; freed on every path.
struct TSigningObjects {
  ~TSigningObjects() {
    CMS_ContentInfo_free(cms);
    BIO_free_all(input);
    if (key != nullptr) {
      EVP_PKEY_set1_engine(key, nullptr);
      EVP_PKEY_free(key);
    }
    X509_free(certificate);
  }
  X509* certificate = nullptr;
  EVP_PKEY* key = nullptr;
  BIO* input = nullptr;
  CMS_ContentInfo* cms = nullptr;
};

}  // namespace

CK_RV CCryptoUtils::rvCMSSign(std::string& err, const std::string& pin, CK_SLOT_ID slot, unsigned char* id,
                              CK_ULONG idLength, const std::string& inputPath, const std::string& outputPath,
                              bool bBinary, bool bDetached, bool /*bText*/) {
  if (m_engine == nullptr) {
    err = "Failed to load crypto engine.";
    vLog(calder::LOG_WARN, "Engine not loaded.");
    return CKR_FUNCTION_FAILED;
  }
  // Written first, the output would empty the input before it was read.
  if (bSameFile(inputPath, outputPath)) {
    err = "Output file must differ from input file.";
    vLog(calder::LOG_WARN, err);
    return CKR_FUNCTION_FAILED;
  }
  // The engine finds certificate and key by the token's serial number: the
  // slot must hold the token the caller chose. The engine keeps the module
  // initialised from its first load until it is finished, so a module that
  // is initialised already is read, but not finalised, here.
  CK_TOKEN_INFO token;
  {
    CModuleBracket module;
    const CK_RV rv = module.rvInitialize();
    if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) {
      vLog(calder::LOG_WARN, formatText("Initialize failed %lx", rv));
      err = "Failed to initialize.";
      return rv;
    }
    if (CK_RV confirmed = rvConfirmToken(slot, err, token)) return confirmed;
  }
  // The engine tells any failure, a refused PIN too, as its own. The PIN is
  // proven by a login of the toolbox's first: a refusal comes back as the
  // device's answer, and the engine never sends a refused PIN. A device
  // logged in already takes the engine's login too, whatever the PIN.
  const CK_RV proven = rvProvePin(slot, pin, err);
  if (!bLoginUsable(proven)) return proven;
  const std::string serial = tokenSerialText(token.serialNumber, sizeof token.serialNumber);
  CMemoryBio errors;
  TSigningObjects objects;
  auto signs = [&]() -> bool {
    ENGINE_ctrl_cmd_string(m_engine, "PIN", pin.c_str(), 0);
    std::string certificateUri = objectUri(id, idLength, "cert", serial);
    std::string keyUri = objectUri(id, idLength, "private", serial);

    // libp11's parameter block of LOAD_CERT_CTRL.
    struct {
      const char* uri;
      X509* certificate;
    } loadCertificate{certificateUri.c_str(), nullptr};
    ENGINE_ctrl_cmd(m_engine, "LOAD_CERT_CTRL", 0, &loadCertificate, nullptr, 1);
    objects.certificate = loadCertificate.certificate;
    if (objects.certificate == nullptr) {
      vLog(calder::LOG_INFO, "Failed to load certificate from device.");
      err = "Failed to load certificate from device.";
      return false;
    }
    objects.key = ENGINE_load_private_key(m_engine, keyUri.c_str(), nullptr, nullptr);
    if (objects.key == nullptr) {
      vLog(calder::LOG_WARN, "Failed to load private key handle.");
      err = "Failed to load private key handle.";
      return false;
    }
    std::string problem;
    objects.input = pOpenFileBio(inputPath, kMaxSignedDataSize, problem);
    if (objects.input == nullptr) {
      vLog(calder::LOG_WARN, problem);
      vLog(calder::LOG_WARN, "Failed to open input file.");
      err = "Failed to open input file.";
      return false;
    }
    // Text is signed without CMS_BINARY (line ends canonicalised), never with
    // CMS_TEXT: that would sign a MIME header the file does not have.
    unsigned int flags = CMS_PARTIAL | (bBinary ? CMS_BINARY : 0) | (bDetached ? CMS_DETACHED : 0);
    objects.cms = CMS_sign(nullptr, nullptr, nullptr, objects.input, flags);
    if (objects.cms == nullptr) return false;
    if (CMS_add1_signer(objects.cms, objects.certificate, objects.key, nullptr, flags) == nullptr) {
      vLog(calder::LOG_WARN, "Failed to add signer.");
      err = "Failed to add signer.";
      return false;
    }
    // Written beside the output and put in its place only when complete, so
    // that a failure leaves neither a partial file nor a damaged earlier one.
    CReplacementFile output(outputPath);
    if (!output.isOpen()) {
      vLog(calder::LOG_WARN, "Failed to open output file.");
      err = "Failed to open output file.";
      return false;
    }
    if (!CMS_final(objects.cms, objects.input, nullptr, flags)) {
      vLog(calder::LOG_WARN, "Failed to finalize CMS.");
      vLog(calder::LOG_WARN, "Failed to write CMS.");
      return false;
    }
    // CMS_final reads the input to its end, and a failed read ends it as
    // well: what it signed then is not the file.
    problem = fileBioProblem(objects.input);
    if (!problem.empty()) {
      vLog(calder::LOG_WARN, problem);
      vLog(calder::LOG_WARN, "Failed to read input file.");
      err = "Failed to open input file.";
      return false;
    }
    std::string der;
    if (!bEncode(objects.cms, objects.input, flags, der) || !output.bCommit(der)) {
      vLog(calder::LOG_WARN, "Failed to write CMS.");
      return false;
    }
    return true;
  };
  if (signs()) return CKR_OK;
  return rvCmsFailure(errors, err, "Failed to sign file.");
}

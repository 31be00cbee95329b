// X.509 certificates from files onto the device, and back out as PEM.
#include <mbedtls/pem.h>

#include <vector>

#include "cryptoutils.h"
#include "file_limits.h"
#include "mbedtls_holders.h"
#include "regular_file.h"
#include "toolbox_text.h"
#include "vexor/module_loader.h"

// Reads and parses the file before touching the module, so an unusable file never reaches the
// device. Only the first certificate of the chain is stored.
CK_RV CCryptoUtils::rvImportCert(std::string& err, CK_SLOT_ID slot, const std::string& label, unsigned char* id,
                                 CK_ULONG idLength, const std::string& path) {
  vLog(calder::LOG_INFO,
       formatText("Importing certificate from %s to id %s", path.c_str(), idText(id, idLength).c_str()));
  // Read through the checks for a regular file (mbed TLS's own file reader
  // would block on a named pipe and ask for 2^63 bytes for a directory), then
  // parsed with its terminating zero, as PEM wants it.
  std::vector<unsigned char> file;
  calder::TFileProblem problem;
  if (!calder::bReadRegularFile(path, kMaxCertificateFileSize, file, problem)) {
    vLog(calder::LOG_WARN, calder::fileProblemText(path, problem, kMaxCertificateFileSize));
    err = "Failed to read PEM file.";
    return CKR_FUNCTION_FAILED;
  }
  file.push_back(0);
  CCertificateChain chain;
  int ret = mbedtls_x509_crt_parse(&chain.crt, file.data(), file.size());
  // A positive result counts the certificates of the file that did not parse.
  if (ret != 0) {
    // One unparsable certificate refuses the whole file: with three in it and one bad, ret is 1
    // and nothing is imported, even if the first parsed.
    std::string text;
    if (ret < 0)
      errorToStr(ret, text);
    else
      text = formatText("%d certificate(s) in the file could not be parsed.", ret);
    vLog(calder::LOG_WARN, text);
    err = "Failed to read PEM file.";
    return CKR_FUNCTION_FAILED;
  }

  CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
  CK_CERTIFICATE_TYPE certificateType = CKC_X_509;
  // The entries point into chain, label, id, m_bools and the locals above, without copying. All of
  // them must stay alive and unchanged until C_CreateObject returns.
  CK_ATTRIBUTE certificateTemplate[] = {
      {CKA_CLASS, &certificateClass, sizeof certificateClass},
      {CKA_TOKEN, &m_bools[0], sizeof m_bools[0]},
      {CKA_PRIVATE, &m_bools[3], sizeof m_bools[3]},
      {CKA_CERTIFICATE_TYPE, &certificateType, sizeof certificateType},
      {CKA_ID, id, idLength},
      {CKA_LABEL, const_cast<char*>(label.data()), label.size()},
      {CKA_SUBJECT, chain.crt.subject_raw.p, chain.crt.subject_raw.len},
      {CKA_VALUE, chain.crt.raw.p, chain.crt.raw.len},
  };

  // Declared before the session so that, destroyed in reverse order, the session holder goes first
  // and the bracket last.
  CModuleBracket module;
  if (CK_RV rv = module.rvInitialize()) {
    vLog(calder::LOG_WARN, formatText("Initialize failed %lx", rv));
    err = "Failed to initialize.";
    return rv;
  }
  // Needs the initialised module, so it comes after the bracket; it has already set err when it
  // fails.
  if (CK_RV rv = rvConfirmToken(slot, err)) return rv;
  // A certificate is public: no login.
  ManagedSession session;
  // Creating a token object requires a read/write session.
  CK_RV rv = g_ptr->C_OpenSession(slot, CKF_RW_SESSION | CKF_SERIAL_SESSION, nullptr, nullptr, &session.handle);
  if (rv != CKR_OK) {
    err = "Failed to open session.";
    return rv;
  }
  // Set only once the open has succeeded, when the holder has a real handle to look after.
  session.closed = false;
  CK_OBJECT_HANDLE handle = 0;
  // The 8 is the number of template entries and must change with them.
  rv = g_ptr->C_CreateObject(session.handle, certificateTemplate, 8, &handle);
  if (rv != CKR_OK) err = "Failed to create object.";
  return rv;
}

// Brackets the module and logs in, then leaves the work to the overload below. A failed
// initialisation returns its code with err untouched.
CK_RV CCryptoUtils::rvExportCert(std::string& err, CK_SLOT_ID slot, const std::string& pin, unsigned char* id,
                                 CK_ULONG idLength, std::string& pem) {
  CModuleBracket module;
  if (CK_RV rv = module.rvInitialize()) return rv;
  ManagedSession session;
  if (CK_RV rv = rvGetLoggedInSession(session, err, slot, pin, CKU_USER, CKF_RW_SESSION | CKF_SERIAL_SESSION))
    return rv;
  return rvExportCert(err, session, id, idLength, pem);
}

// Works in the caller's bracket and session. When several certificates share the ID, the first one
// the search returned is exported.
CK_RV CCryptoUtils::rvExportCert(std::string& err, ManagedSession& session, unsigned char* id, CK_ULONG idLength,
                                 std::string& pem) {
  vLog(calder::LOG_INFO, "Exporting certificate");
  CK_OBJECT_HANDLE handles[16];
  CK_ULONG count = 16;
  CK_RV rv = rvFindByIDAndClass(session, CKO_CERTIFICATE, handles, &count, id, idLength);
  if (rv != CKR_OK) return rv;
  // A missing certificate is told by the return code and the log alone; err stays as it was.
  if (count == 0) {
    vLog(calder::LOG_INFO, "Certificate not found");
    return CKR_OBJECT_HANDLE_INVALID;
  }
  std::vector<unsigned char> der;
  rv = rvLoadObjectAttribValue(err, session.handle, handles[0], CKA_VALUE, der);
  if (rv != CKR_OK) return rv;
  CCertificateChain chain;
  // Parsing rejects a value that is not a certificate, an empty one included, before it is wrapped
  // as PEM.
  if (mbedtls_x509_crt_parse_der(&chain.crt, der.data(), der.size()) != 0) return CKR_FUNCTION_FAILED;
  // Bounds the certificate size: 6000 DER bytes become 8000 base64 characters, 125 line ends, 54
  // marker characters and a zero, 8180 in all. One that does not fit gives CKR_FUNCTION_FAILED.
  std::vector<unsigned char> text(8192, 0);
  size_t written = 0;
  if (mbedtls_pem_write_buffer("-----BEGIN CERTIFICATE-----\n", "-----END CERTIFICATE-----\n", chain.crt.raw.p,
                               chain.crt.raw.len, text.data(), text.size(), &written) != 0)
    return CKR_FUNCTION_FAILED;
  pem = reinterpret_cast<const char*>(text.data());
  return CKR_OK;
}

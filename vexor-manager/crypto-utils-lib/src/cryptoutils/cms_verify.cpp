// CMS signatures checked against a CA bundle, every signer reported.
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509_vfy.h>

#include <mutex>

#include "cryptoutils.h"
#include "file_bio.h"
#include "file_limits.h"
#include "openssl_text.h"
#include "toolbox_text.h"
#include "x509_records.h"

namespace {

// The store's extra data during one verification: the toolbox (for log
// lines), the caller's error text and its accept-self-signed flag.
struct TStoreSlots {
  int toolbox = -1;
  int errorText = -1;
  int acceptSelfSigned = -1;
};

const TStoreSlots& storeSlots() {
  static TStoreSlots slots;
  static std::once_flag once;
  std::call_once(once, [] {
    slots.toolbox = X509_STORE_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    slots.errorText = X509_STORE_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    slots.acceptSelfSigned = X509_STORE_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  });
  return slots;
}

// Verification callback: reports each failing step of the chain check and
// accepts a self-signed signer only when the caller allows it.
int cms_cb(int ok, X509_STORE_CTX* context) {
  if (ok == 1) return 1;
  X509_STORE* store = X509_STORE_CTX_get0_store(context);
  const TStoreSlots& slots = storeSlots();
  auto* toolbox = static_cast<CCryptoUtils*>(X509_STORE_get_ex_data(store, slots.toolbox));
  auto* err = static_cast<std::string*>(X509_STORE_get_ex_data(store, slots.errorText));
  auto* accept = static_cast<bool*>(X509_STORE_get_ex_data(store, slots.acceptSelfSigned));
  int error = X509_STORE_CTX_get_error(context);
  X509* current = X509_STORE_CTX_get_current_cert(context);
  CCertificate certificate = current != nullptr ? X509CertToCCertificate(current) : CCertificate();
  std::string text = "Subject: " + certificate.subject.commonName + "\n" + "Issuer: " + certificate.issuer.commonName;

  auto log = [toolbox](const std::string& line) {
    if (toolbox != nullptr && toolbox->m_log != nullptr) toolbox->m_log->log(calder::LOG_INFO, line);
  };
  log("Certificate verification failed.");
  log(text);
  std::string reason = "Verification path not valid.";
  if (error == X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT) {
    log("Self signed certificate.");
    if (accept != nullptr && *accept) return 1;
    reason = "Self signed certificate.";
  }
  if (err != nullptr) *err += "\nCertificate verification failed: \n" + text + "\n" + reason;
  return 0;
}

// Every certificate and CRL of a PEM file into the store, as OpenSSL's file
// lookup adds them, but read through the checks for a regular file of a CA
// bundle's size. False when the file cannot be read or holds neither.
bool bAddCaFile(X509_STORE* store, const char* path, std::string& problem) {
  BIO* in = pOpenFileBio(path, kMaxCaBundleSize, problem);
  STACK_OF(X509_INFO)* infos = in != nullptr ? PEM_X509_INFO_read_bio(in, nullptr, nullptr, nullptr) : nullptr;
  if (in != nullptr) problem = fileBioProblem(in);
  BIO_free_all(in);
  int added = 0;
  bool bStored = infos != nullptr && problem.empty();
  for (int i = 0; bStored && i < sk_X509_INFO_num(infos); ++i) {
    const X509_INFO* info = sk_X509_INFO_value(infos, i);
    if (info->x509 != nullptr) {
      bStored = X509_STORE_add_cert(store, info->x509) == 1;
      ++added;
    }
    if (bStored && info->crl != nullptr) {
      bStored = X509_STORE_add_crl(store, info->crl) == 1;
      ++added;
    }
  }
  sk_X509_INFO_pop_free(infos, X509_INFO_free);
  return bStored && added > 0;
}

// What one verification holds; freed on every path.
struct TVerifyObjects {
  ~TVerifyObjects() {
    sk_X509_free(signers);
    CMS_ContentInfo_free(cms);
    BIO_free(content);
    BIO_free_all(data);
    BIO_free_all(signature);
    X509_STORE_free(store);
  }
  X509_STORE* store = nullptr;
  BIO* signature = nullptr;
  BIO* content = nullptr;  // the content of a multipart/signed S/MIME message
  BIO* data = nullptr;
  CMS_ContentInfo* cms = nullptr;
  STACK_OF(X509) * signers = nullptr;
};

}  // namespace

X509_STORE* setup_verify(BIO* errors, const char* caFile, const char* caDirectory, int noCaFile, int noCaDirectory) {
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr) return nullptr;
  if (caFile != nullptr) {
    std::string problem;
    if (!bAddCaFile(store, caFile, problem)) {
      BIO_printf(errors, "Error loading file %s\n", caFile);
      if (!problem.empty()) BIO_printf(errors, "%s\n", problem.c_str());
      goto failed;
    }
  } else if (!noCaFile) {
    X509_LOOKUP* lookup = X509_STORE_add_lookup(store, X509_LOOKUP_file());
    if (lookup == nullptr) goto failed;
    X509_LOOKUP_load_file(lookup, nullptr, X509_FILETYPE_DEFAULT);
  }
  if (caDirectory != nullptr || !noCaDirectory) {
    X509_LOOKUP* lookup = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir());
    if (lookup == nullptr) goto failed;
    if (caDirectory != nullptr) {
      if (!X509_LOOKUP_add_dir(lookup, caDirectory, X509_FILETYPE_PEM)) {
        BIO_printf(errors, "Error loading directory %s\n", caDirectory);
        goto failed;
      }
    } else {
      X509_LOOKUP_add_dir(lookup, nullptr, X509_FILETYPE_DEFAULT);
    }
  }
  ERR_clear_error();
  return store;
failed:
  X509_STORE_free(store);
  return nullptr;
}

CK_RV CCryptoUtils::rvCMSVerify(std::string& err, const std::string& caBundlePath, const std::string& signaturePath,
                                const std::string& dataPath, std::vector<CCertificate>& signers, bool bBinary,
                                bool bAcceptSelfSigned) {
  CMemoryBio errors;
  TVerifyObjects objects;
  signers.clear();
  auto verifies = [&]() -> bool {
    objects.store = setup_verify(errors.get(), caBundlePath.c_str(), nullptr, 0, 0);
    if (objects.store == nullptr) {
      err = "Failed to load CA certificates.";
      return false;
    }
    const TStoreSlots& slots = storeSlots();
    X509_STORE_set_ex_data(objects.store, slots.toolbox, this);
    X509_STORE_set_ex_data(objects.store, slots.errorText, &err);
    X509_STORE_set_ex_data(objects.store, slots.acceptSelfSigned, &bAcceptSelfSigned);
    X509_STORE_set_verify_cb(objects.store, cms_cb);

    std::string problem;
    objects.signature = pOpenFileBio(signaturePath, kMaxSignatureFileSize, problem);
    if (objects.signature == nullptr) {
      vLog(calder::LOG_WARN, problem);
      err = "Failed to open signature file.";
      return false;
    }
    objects.cms = d2i_CMS_bio(objects.signature, nullptr);
    if (objects.cms == nullptr) {
      // The failed DER read has consumed the start of the file.
      BIO_reset(objects.signature);
      objects.cms = SMIME_read_CMS(objects.signature, &objects.content);
    }
    if (objects.cms == nullptr) {
      // Either reader takes a failed read for the end of the file.
      problem = fileBioProblem(objects.signature);
      if (!problem.empty()) vLog(calder::LOG_WARN, problem);
      err = problem.empty() ? "Invalid signature file." : "Failed to open signature file.";
      return false;
    }
    BIO* content = nullptr;
    if (CMS_is_detached(objects.cms)) {
      if (objects.content != nullptr) {
        content = objects.content;
      } else {
        objects.data = pOpenFileBio(dataPath, kMaxSignedDataSize, problem);
        if (objects.data == nullptr) {
          vLog(calder::LOG_WARN, problem);
          err = "Detached signature found but could not open detached file data.";
        }
        content = objects.data;
      }
    }
    bool verified = CMS_verify(objects.cms, nullptr, objects.store, content, nullptr, bBinary ? CMS_BINARY : 0) == 1;
    // The data is read to its end, and a failed read ends it as well.
    problem = objects.data != nullptr ? fileBioProblem(objects.data) : std::string();
    if (!problem.empty()) {
      vLog(calder::LOG_WARN, problem);
      err = "Detached signature found but could not open detached file data.";
      verified = false;
    }
    // Signers are listed whatever the outcome, also when the check stopped
    // before it matched them to their certificates.
    CMS_set1_signers_certs(objects.cms, nullptr, 0);
    objects.signers = CMS_get0_signers(objects.cms);
    for (int i = 0; objects.signers != nullptr && i < sk_X509_num(objects.signers); ++i) {
      CCertificate signer = X509CertToCCertificate(sk_X509_value(objects.signers, i));
      vLog(calder::LOG_INFO, "Signer:" + signer.subject.commonName);
      signers.push_back(signer);
    }
    return verified;
  };
  if (verifies()) return CKR_OK;
  return rvCmsFailure(errors, err, "Invalid signature.");
}

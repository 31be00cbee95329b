// Small OpenSSL helpers of the toolbox that its operations do not use.
#include <openssl/pem.h>

#include <string>

#include "cryptoutils.h"
#include "file_bio.h"
#include "file_limits.h"

bool load_certs(BIO* errors, const char* file, STACK_OF(X509) * *certificates) {
  *certificates = nullptr;
  std::string problem;
  BIO* in = pOpenFileBio(file, kMaxCertificateFileSize, problem);
  STACK_OF(X509_INFO)* infos = in != nullptr ? PEM_X509_INFO_read_bio(in, nullptr, nullptr, nullptr) : nullptr;
  // The PEM reader takes a failed read for the end of the file.
  const bool bRead = in != nullptr && fileBioProblem(in).empty();
  BIO_free_all(in);
  STACK_OF(X509)* loaded = infos != nullptr && bRead ? sk_X509_new_null() : nullptr;
  for (int i = 0; loaded != nullptr && i < sk_X509_INFO_num(infos); ++i) {
    X509_INFO* info = sk_X509_INFO_value(infos, i);
    if (info->x509 == nullptr) continue;
    if (!sk_X509_push(loaded, info->x509)) {
      sk_X509_pop_free(loaded, X509_free);
      loaded = nullptr;
      break;
    }
    info->x509 = nullptr;  // now the stack's
  }
  sk_X509_INFO_pop_free(infos, X509_INFO_free);
  if (loaded == nullptr || sk_X509_num(loaded) == 0) {
    sk_X509_free(loaded);
    BIO_printf(errors, "unable to load %s\n", file);
    return false;
  }
  *certificates = loaded;
  return true;
}

BIO* dup_bio_in(bool bTextMode) { return BIO_new_fp(stdin, BIO_NOCLOSE | (bTextMode ? BIO_FP_TEXT : 0)); }

/*
 * Gathers OpenSSL's pending errors in a memory BIO and returns them as strings, for a caller or
 * for the log when a CMS step fails. vTakeErrorQueue has to run before text(), which copies the
 * BIO's content without emptying it.
 */
#include "openssl_text.h"

#include <openssl/err.h>

#include "cryptoutils.h"

CMemoryBio::CMemoryBio() : m_bio(BIO_new(BIO_s_mem())) {}

CMemoryBio::~CMemoryBio() { BIO_free(m_bio); }

void CMemoryBio::vTakeErrorQueue() {
  if (m_bio != nullptr) ERR_print_errors(m_bio);
  // Clears the queue even without a BIO, so that old errors do not turn up in a later report.
  ERR_clear_error();
}

std::string CMemoryBio::text() const {
  if (m_bio == nullptr) return std::string();
  char* data = nullptr;
  long length = BIO_get_mem_data(m_bio, &data);
  return length > 0 ? std::string(data, static_cast<size_t>(length)) : std::string();
}

std::string openSslErrors() {
  CMemoryBio errors;
  errors.vTakeErrorQueue();
  return errors.text();
}

CK_RV CCryptoUtils::rvCmsFailure(CMemoryBio& errors, std::string& err, const char* fallback) const {
  errors.vTakeErrorQueue();
  if (!errors.text().empty()) vLog(calder::LOG_INFO, errors.text());
  // A more specific text already in err is kept.
  if (err.empty()) err = fallback;
  return CKR_FUNCTION_FAILED;
}

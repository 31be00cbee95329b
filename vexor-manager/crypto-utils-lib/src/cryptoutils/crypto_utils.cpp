// Construction and destruction of the toolbox, and the shared generator.
#include <mbedtls/error.h>

#include <mutex>
#include <stdexcept>
#include <utility>

#include "cryptoutils.h"
#include "slot_token.h"
#include "toolbox_text.h"

// Static, so all toolboxes draw from one generator state; destroying a toolbox leaves it in place.
mbedtls_entropy_context CCryptoUtils::s_entropy;
mbedtls_ctr_drbg_context CCryptoUtils::s_ctr_drbg;
bool CCryptoUtils::s_rnd_init = false;

namespace {

std::once_flag g_seedOnce;
// Personalisation of the generator's seed: fixed, 9 bytes.
const unsigned char kPersonalisation[] = {'v', 'e', 'x', 'o', 'r', '-', 'm', 'g', 'r'};

// Throwing leaves the once-flag unset, so the next toolbox tries again.
void vSeedSharedGenerator() {
  // The entropy context must be ready first, because seeding draws from it through
  // mbedtls_entropy_func.
  mbedtls_entropy_init(&CCryptoUtils::s_entropy);
  mbedtls_ctr_drbg_init(&CCryptoUtils::s_ctr_drbg);
  if (mbedtls_ctr_drbg_seed(&CCryptoUtils::s_ctr_drbg, mbedtls_entropy_func, &CCryptoUtils::s_entropy, kPersonalisation,
                            sizeof kPersonalisation) != 0) {
    // Releases both contexts so that a later attempt can initialise them afresh.
    mbedtls_ctr_drbg_free(&CCryptoUtils::s_ctr_drbg);
    mbedtls_entropy_free(&CCryptoUtils::s_entropy);
    throw std::runtime_error("Failed to initialize rnd.");
  }
  CCryptoUtils::s_rnd_init = true;
}

}  // namespace

CCryptoUtils::CCryptoUtils(calder::ILogTarget* log, std::string tokenSerial)
    : m_log(log), m_tokenSerial(std::move(tokenSerial)), m_bools{CK_TRUE, CK_FALSE, CK_TRUE, CK_FALSE} {
  Init();
}

CCryptoUtils::~CCryptoUtils() { vFreeEngine(); }

// May be called again on a live toolbox: it drops the loaded engine but does not reseed. During
// construction m_engine is still null, so the release does nothing.
void CCryptoUtils::Init() {
  vFreeEngine();
  std::call_once(g_seedOnce, vSeedSharedGenerator);
}

void CCryptoUtils::vLog(int level, const std::string& text) const {
  if (m_log != nullptr) m_log->log(level, text);
}

// For callers that need the check but not the token's details.
CK_RV CCryptoUtils::rvConfirmToken(CK_SLOT_ID slot, std::string& err) const {
  CK_TOKEN_INFO token;
  return rvConfirmToken(slot, err, token);
}

CK_RV CCryptoUtils::rvConfirmToken(CK_SLOT_ID slot, std::string& err, CK_TOKEN_INFO& token) const {
  const CK_RV rv = rvConfirmSlotToken(slot, m_tokenSerial, token);
  // A different token and an unreadable one get separate error texts, while the code is returned
  // unchanged in both cases. On success err is not touched, so earlier text in it survives.
  if (rv == CKR_TOKEN_CHANGED) {
    err = kTokenChangedText;
    vLog(calder::LOG_WARN, "Slot " + std::to_string(slot) + " no longer holds the token " + m_tokenSerial);
  } else if (rv != CKR_OK) {
    err = formatText("Failed to read the token information, error code: 0x%lx.", rv);
    vLog(calder::LOG_WARN, formatText("GetTokenInfo failed: 0x%lx", rv));
  }
  return rv;
}

void errorToStr(int code, std::string& text) {
  // mbedtls_strerror cuts a text that is too long to the buffer's size, and text is overwritten,
  // not appended to.
  char buffer[1024] = {};
  mbedtls_strerror(code, buffer, sizeof buffer);
  text = buffer;
}

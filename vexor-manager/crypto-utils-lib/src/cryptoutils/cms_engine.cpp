// OpenSSL's pkcs11 engine (libp11), loaded through the dynamic engine. The
// ENGINE interface is deprecated in OpenSSL 3; the engine needs it.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/engine.h>
#include <openssl/err.h>

#include "cryptoutils.h"

void CCryptoUtils::vFreeEngine() {
  if (m_engine == nullptr) return;
  ENGINE_finish(m_engine);
  ENGINE_free(m_engine);
  m_engine = nullptr;
}

ENGINE* CCryptoUtils::pLoadEngine(std::string& /*err*/, const std::string& enginePath, const std::string& modulePath) {
  vFreeEngine();
  ENGINE_load_builtin_engines();
  ENGINE* engine = ENGINE_by_id("dynamic");
  if (engine == nullptr) {
    vLog(calder::LOG_WARN, "Failed to load dynamic engine.");
    return nullptr;
  }
  ENGINE_ctrl_cmd_string(engine, "DIR_LOAD", "0", 0);
  ENGINE_ctrl_cmd_string(engine, "SO_PATH", enginePath.c_str(), 0);
  ENGINE_ctrl_cmd_string(engine, "ID", "pkcs11", 0);
  if (!ENGINE_ctrl_cmd_string(engine, "LOAD", nullptr, 0)) {
    vLog(calder::LOG_WARN, "Failed to load pkcs11 engine.");
    ENGINE_free(engine);
    return nullptr;
  }
  ENGINE_ctrl_cmd_string(engine, "QUIET", nullptr, 0);
  ENGINE_ctrl_cmd_string(engine, "MODULE_PATH", modulePath.c_str(), 0);
  if (!ENGINE_init(engine)) {
    vLog(calder::LOG_WARN, "Failed to init pkcs11 engine.");
    ENGINE_free(engine);
    return nullptr;
  }
  ERR_clear_error();  // what the ignored commands left behind
  m_engine = engine;
  return engine;
}

/*
 * Ends sessions and module use when their holders go, and turns a slot and PIN into a logged-in
 * session.
 */
#include "managed_session.h"

#include "cryptoutils.h"
#include "toolbox_text.h"
#include "vexor/module_loader.h"

ManagedSession::~ManagedSession() { vClose(); }

void ManagedSession::vClose() {
  if (closed) return;
  g_ptr->C_CloseSession(handle);
  closed = true;
}

CModuleBracket::~CModuleBracket() {
  if (m_bInitialized) g_ptr->C_Finalize(nullptr);
}

CK_RV CModuleBracket::rvInitialize() {
  if (m_bInitialized) return CKR_OK;
  CK_RV rv = g_ptr->C_Initialize(nullptr);
  m_bInitialized = rv == CKR_OK;
  return rv;
}

CK_RV CCryptoUtils::rvGetLoggedInSession(ManagedSession& session, std::string& err, CK_SLOT_ID slot,
                                         const std::string& pin, CK_USER_TYPE userType, CK_FLAGS flags) {
  // A holder may be reused: without this, its old handle would be overwritten and never closed.
  session.vClose();
  if (CK_RV rv = rvConfirmToken(slot, err)) return rv;
  CK_RV rv = g_ptr->C_OpenSession(slot, flags, nullptr, nullptr, &session.handle);
  if (rv != CKR_OK) {
    err = "Failed to open session.";
    vLog(calder::LOG_WARN, formatText("OpenSession failed: 0x%lx", rv));
    return rv;
  }
  // Marked open before the login, so that the holder also closes a session whose login failed.
  session.closed = false;
  rv = g_ptr->C_Login(session.handle, userType, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(pin.data())),
                      pin.size());
  // PKCS#11 shares the login among an application's sessions on a token, so an existing one serves
  // here too.
  if (rv == CKR_OK || rv == CKR_USER_ALREADY_LOGGED_IN) return CKR_OK;
  err = "Vexor Login failed.";
  vLog(calder::LOG_WARN, formatText("Login failed: 0x%lx", rv));
  return rv;
}

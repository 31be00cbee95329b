/*
 * Manages the two nested lifetimes of device work, the module's initialisation and a session
 * within it, and logs in on that session. Both holders remember whether they have something to
 * release, so an early return needs no cleanup of its own. A login confirms the slot's token,
 * opens the session and only then sends the PIN.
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

bool bLoginUsable(CK_RV rv) { return rv == CKR_OK || rv == CKR_USER_ALREADY_LOGGED_IN; }

CModuleBracket::~CModuleBracket() {
  if (m_bInitialized) g_ptr->C_Finalize(nullptr);
}

CK_RV CModuleBracket::rvInitialize() {
  if (m_bInitialized) return CKR_OK;
  CK_RV rv = g_ptr->C_Initialize(nullptr);
  // Stays false on CKR_CRYPTOKI_ALREADY_INITIALIZED, so the destructor leaves a module that
  // someone else initialised running.
  m_bInitialized = rv == CKR_OK;
  return rv;
}

CK_RV CCryptoUtils::rvGetLoggedInSession(ManagedSession& session, std::string& err, CK_SLOT_ID slot,
                                         const std::string& pin, CK_USER_TYPE userType, CK_FLAGS flags) {
  const CK_RV rv = rvOpenSessionAndLogIn(session, err, slot, pin, userType, flags);
  return rv == CKR_USER_ALREADY_LOGGED_IN ? CKR_OK : rv;
}

CK_RV CCryptoUtils::rvOpenSessionAndLogIn(ManagedSession& session, std::string& err, CK_SLOT_ID slot,
                                          const std::string& pin, CK_USER_TYPE userType, CK_FLAGS flags) {
  // Comes before the token check, so a failure there leaves the holder without a session.
  session.vClose();
  if (CK_RV rv = rvConfirmToken(slot, err)) return rv;
  CK_RV rv = g_ptr->C_OpenSession(slot, flags, nullptr, nullptr, &session.handle);
  if (rv != CKR_OK) {
    err = "Failed to open session.";
    vLog(calder::LOG_WARN, formatText("OpenSession failed: 0x%lx", rv));
    return rv;
  }
  // Set only after a successful open, so vClose never passes on a handle that was not opened; a
  // refused login still gets its session closed.
  session.closed = false;
  rv = g_ptr->C_Login(session.handle, userType, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(pin.data())),
                      pin.size());
  if (bLoginUsable(rv)) return rv;
  err = "Vexor Login failed.";
  vLog(calder::LOG_WARN, formatText("Login failed: 0x%lx", rv));
  return rv;
}

CK_RV CCryptoUtils::rvProvePin(CK_SLOT_ID slot, const std::string& pin, std::string& err) {
  CModuleBracket module;
  const CK_RV initialized = module.rvInitialize();
  if (initialized != CKR_OK && initialized != CKR_CRYPTOKI_ALREADY_INITIALIZED) {
    err = "Failed to initialize library.";
    vLog(calder::LOG_WARN, formatText("Initialize failed %lx", initialized));
    return initialized;
  }
  // Declared after the bracket, hence destroyed first: the session closes before C_Finalize.
  ManagedSession session;
  const CK_RV rv = rvOpenSessionAndLogIn(session, err, slot, pin, CKU_USER, CKF_SERIAL_SESSION);
  if (rv == CKR_USER_ALREADY_LOGGED_IN) vLog(calder::LOG_INFO, "The device was logged in already: PIN not proven.");
  return rv;
}

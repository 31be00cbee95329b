// The two scopes every device action runs in: the module initialised for the
// action (CModuleBracket) and one PKCS#11 session (ManagedSession).
//
//   CModuleBracket module;
//   if (CK_RV rv = module.rvInitialize()) return rv;
//   ManagedSession session;
//   if (CK_RV rv = toolbox.rvGetLoggedInSession(session, err, slot, pin, CKU_USER, CKF_SERIAL_SESSION)) return rv;
//   ... calls with session.handle ...
//
// Declared in this order, the session is closed before the module is
// finalised, on every path out of the scope, exceptions included.
#pragma once

#include <p11-kit/pkcs11.h>

// One PKCS#11 session owned by its holder: leaving the holder's scope closes
// an open session. It never finalises the module.
struct ManagedSession {
  ManagedSession() = default;
  ~ManagedSession();
  ManagedSession(const ManagedSession&) = delete;
  ManagedSession& operator=(const ManagedSession&) = delete;

  // Closes an open session now (C_CloseSession, result ignored).
  void vClose();

  CK_SESSION_HANDLE handle = 0;
  bool closed = true;
};

// C_Initialize(NULL) for one action, and C_Finalize(NULL) when the scope
// ends, but only after this bracket's own C_Initialize succeeded: a module
// that someone else initialised (CKR_CRYPTOKI_ALREADY_INITIALIZED) is never
// finalised from here.
class CModuleBracket {
 public:
  CModuleBracket() = default;
  ~CModuleBracket();
  CModuleBracket(const CModuleBracket&) = delete;
  CModuleBracket& operator=(const CModuleBracket&) = delete;

  CK_RV rvInitialize();
  bool bInitialized() const { return m_bInitialized; }

 private:
  bool m_bInitialized = false;
};

// The shared token through one initialised stack, ready for the per-call
// benchmarks: a read-only session logged in as the user, the key and the
// certificate found, and an AES session key made in it.
#pragma once

#include <p11-kit/pkcs11.h>

namespace bench {

// C_Initialize on construction, C_Finalize on destruction.
class Initialised {
 public:
  explicit Initialised(CK_FUNCTION_LIST* p11);
  ~Initialised();
  Initialised(const Initialised&) = delete;
  Initialised& operator=(const Initialised&) = delete;

 private:
  CK_FUNCTION_LIST* p11_;
};

class TokenSession {
 public:
  // On the index-th slot (in slot-list order) holding the shared token.
  TokenSession(CK_FUNCTION_LIST* p11, int index = 0);
  ~TokenSession();  // closes the session
  TokenSession(const TokenSession&) = delete;
  TokenSession& operator=(const TokenSession&) = delete;

  CK_FUNCTION_LIST* p11() const { return p11_; }
  CK_SESSION_HANDLE handle() const { return session_; }
  CK_OBJECT_HANDLE key() const { return key_; }
  CK_OBJECT_HANDLE certificate() const { return certificate_; }
  // An AES-128 session object (the token stays unchanged), for encryption.
  CK_OBJECT_HANDLE secretKey() const { return secretKey_; }

 private:
  CK_FUNCTION_LIST* p11_;
  CK_SESSION_HANDLE session_ = CK_INVALID_HANDLE;
  CK_OBJECT_HANDLE key_ = CK_INVALID_HANDLE;
  CK_OBJECT_HANDLE certificate_ = CK_INVALID_HANDLE;
  CK_OBJECT_HANDLE secretKey_ = CK_INVALID_HANDLE;
};

}  // namespace bench

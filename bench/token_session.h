// The shared token through one stack, ready for the per-call benchmarks:
// the module initialised, a read-only session logged in as the user, the
// key and certificate found.
#pragma once

#include <p11-kit/pkcs11.h>

namespace bench {

class TokenSession {
 public:
  explicit TokenSession(CK_FUNCTION_LIST* p11);
  ~TokenSession();  // closes the session and finalises the module
  TokenSession(const TokenSession&) = delete;
  TokenSession& operator=(const TokenSession&) = delete;

  CK_FUNCTION_LIST* p11() const { return p11_; }
  CK_SESSION_HANDLE handle() const { return session_; }
  CK_OBJECT_HANDLE key() const { return key_; }
  CK_OBJECT_HANDLE certificate() const { return certificate_; }

 private:
  CK_FUNCTION_LIST* p11_;
  CK_SESSION_HANDLE session_ = CK_INVALID_HANDLE;
  CK_OBJECT_HANDLE key_ = CK_INVALID_HANDLE;
  CK_OBJECT_HANDLE certificate_ = CK_INVALID_HANDLE;
};

}  // namespace bench

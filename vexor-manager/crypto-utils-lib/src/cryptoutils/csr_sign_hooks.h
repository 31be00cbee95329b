// Device signatures for mbed TLS's CSR writer: while one CSR is written, the
// device's public key signs through a copy of its pk-info table whose sign
// operation asks the device's private key instead.
#pragma once

#include <mbedtls/pk.h>
#include <mbedtls/pk_internal.h>
#include <p11-kit/pkcs11.h>

class CCryptoUtils;

// What one device signature needs.
struct TDeviceSignContext {
  CK_OBJECT_HANDLE privateKey;
  CK_SESSION_HANDLE session;
  CCryptoUtils* toolbox;  // whose log target receives the hooks' log lines
};

// Binds the context to the key for the binding's lifetime: the key uses the
// hooked table (the RSA hook for an RSA key, the EC hook for any other) and
// gets its own table back, unbound, when the binding ends.
class CDeviceSigningBinding {
 public:
  CDeviceSigningBinding(mbedtls_pk_context* key, const TDeviceSignContext& context);
  ~CDeviceSigningBinding();
  CDeviceSigningBinding(const CDeviceSigningBinding&) = delete;
  CDeviceSigningBinding& operator=(const CDeviceSigningBinding&) = delete;

 private:
  mbedtls_pk_context* m_key;
  const mbedtls_pk_info_t* m_ownInfo;
  mbedtls_pk_info_t m_hookedInfo;
  TDeviceSignContext m_context;
};

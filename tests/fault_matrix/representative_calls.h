// The calls the fault matrix breaks: one of each kind an application makes
// (token query, session, login, search, attribute read, signing, random
// numbers, vendor function), each a single exchange with the device of slot 0.
#pragma once

#include <p11-kit/pkcs11.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace fault_matrix {

// What the calls work on: a logged-in session and an HMAC key stored on the
// token, so that both survive the device being unplugged.
class CallContext {
 public:
  CallContext(std::string serial, std::string userPin);

  // Once per test: the key and a policy value to read back.
  void createKey();
  // A fresh session, logged in as the user (a login that is already there
  // counts), and the key looked up anew: after an unplug the device has
  // forgotten sessions and login, and numbers its objects afresh.
  void startOver();

  const std::string& serial() const { return m_serial; }
  const std::string& userPin() const { return m_userPin; }
  CK_SESSION_HANDLE session() const { return m_session; }
  CK_OBJECT_HANDLE key() const { return m_key; }

  static const std::string kKeyLabel;
  static const std::vector<uint8_t> kKeyValue;
  static constexpr unsigned char kSessionTimeoutMinutes = 9;

 private:
  std::string m_serial;
  std::string m_userPin;
  CK_SESSION_HANDLE m_session = CK_INVALID_HANDLE;
  CK_OBJECT_HANDLE m_key = CK_INVALID_HANDLE;
};

struct RepresentativeCall {
  const char* name;
  uint32_t function;                          // the one request the call sends
  std::function<void(CallContext&)> prepare;  // what must happen before the call (no fault yet)
  // Makes the call; when it answers CKR_OK, also checks what it returned
  // (gtest failures) so that a broken answer cannot pass for a good one.
  std::function<CK_RV(CallContext&)> call;
};

const std::vector<RepresentativeCall>& representativeCalls();

}  // namespace fault_matrix

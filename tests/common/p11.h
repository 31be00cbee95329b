#pragma once

// Small helpers for tests that call the module's exported PKCS#11 functions.
#include <p11-kit/pkcs11.h>

#include <string>
#include <vector>

namespace testing_support {

// A PKCS#11 text field as a string, blanks kept.
std::string field(const CK_UTF8CHAR* text, size_t size);
template <size_t N>
std::string field(const CK_UTF8CHAR (&text)[N]) {
  return field(text, N);
}

// text followed by blanks up to size.
std::string padded(const std::string& text, size_t size);

std::vector<CK_SLOT_ID> slotList();

// The session's state (CKS_...), from C_GetSessionInfo, which must succeed.
CK_STATE sessionState(CK_SESSION_HANDLE session);

// C_Initialize on construction, C_Finalize on destruction.
class Initialized {
 public:
  explicit Initialized(void* args = nullptr);
  ~Initialized();
  CK_RV rv() const { return m_rv; }

 private:
  CK_RV m_rv;
};

// An open session, logged in when a PIN is given; closed on destruction.
class Session {
 public:
  Session(CK_SLOT_ID slot, bool readWrite = true);
  ~Session();
  CK_SESSION_HANDLE handle() const { return m_handle; }
  CK_RV login(CK_USER_TYPE user, const std::string& pin);

 private:
  CK_SESSION_HANDLE m_handle = CK_INVALID_HANDLE;
};

}  // namespace testing_support

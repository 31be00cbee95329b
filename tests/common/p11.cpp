/*
 * Wraps the PKCS#11 calls that tests repeat, so that a failed call is reported through gtest while
 * the helper still returns. Initialized and Session undo in their destructors what their
 * constructors did. A Session belongs inside the life of an Initialized, which declaring it later
 * gives.
 */
#include "p11.h"

#include <gtest/gtest.h>

namespace testing_support {

std::string field(const CK_UTF8CHAR* text, size_t size) {
  return std::string(reinterpret_cast<const char*>(text), size);
}

std::string padded(const std::string& text, size_t size) {
  std::string result = text;
  result.resize(size, ' ');
  return result;
}

std::vector<CK_SLOT_ID> slotList() {
  CK_ULONG count = 0;
  EXPECT_EQ(C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
  std::vector<CK_SLOT_ID> slots(count);
  if (count > 0) {
    EXPECT_EQ(C_GetSlotList(CK_TRUE, slots.data(), &count), CKR_OK);
  }
  // The second call sets count to the slots it wrote, so the list is cut if there are now fewer.
  slots.resize(count);
  return slots;
}

CK_STATE sessionState(CK_SESSION_HANDLE session) {
  CK_SESSION_INFO info{};
  EXPECT_EQ(C_GetSessionInfo(session, &info), CKR_OK);
  return info.state;
}

Initialized::Initialized(void* args) : m_rv(C_Initialize(args)) { EXPECT_EQ(m_rv, CKR_OK); }

Initialized::~Initialized() {
  // An object whose C_Initialize was refused leaves the module as it found it.
  if (m_rv == CKR_OK) C_Finalize(nullptr);
}

Session::Session(CK_SLOT_ID slot, bool readWrite) {
  CK_FLAGS flags = CKF_SERIAL_SESSION | (readWrite ? CKF_RW_SESSION : 0);
  EXPECT_EQ(C_OpenSession(slot, flags, nullptr, nullptr, &m_handle), CKR_OK);
}

Session::~Session() {
  if (m_handle != CK_INVALID_HANDLE) C_CloseSession(m_handle);
}

CK_RV Session::login(CK_USER_TYPE user, const std::string& pin) {
  return C_Login(m_handle, user, reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(pin.data())), pin.size());
}

}  // namespace testing_support

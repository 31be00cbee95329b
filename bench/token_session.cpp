/*
 * Brings a stack's module to the state the per-call benchmarks start from, and undoes it through
 * destructors. An Initialised must exist before a TokenSession is made on the same function list
 * and must outlive it, because the session's calls need an initialised module. TokenSession finds
 * the slot, opens a session and logs in before it looks up or creates objects; any failing step
 * throws.
 */
#include "token_session.h"

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "pkcs11_module.h"
#include "token_directory.h"

namespace bench {
namespace {

// Requires exactly one match. Room for two handles is enough to tell a unique label from a
// duplicate.
CK_OBJECT_HANDLE findOne(CK_FUNCTION_LIST* p11, CK_SESSION_HANDLE session, CK_OBJECT_CLASS objectClass,
                         const char* label) {
  CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &objectClass, sizeof objectClass},
                         {CKA_LABEL, const_cast<char*>(label), std::strlen(label)}};
  check(p11->C_FindObjectsInit(session, tmpl, 2), "C_FindObjectsInit");
  CK_OBJECT_HANDLE found[2];
  CK_ULONG count = 0;
  const CK_RV rv = p11->C_FindObjects(session, found, 2, &count);
  // Ends the search before the result is checked, so that a failed C_FindObjects does not leave it
  // active in the session.
  p11->C_FindObjectsFinal(session);
  check(rv, "C_FindObjects");
  if (count != 1) throw std::runtime_error(std::string("expected one object labelled ") + label);
  return found[0];
}

CK_OBJECT_HANDLE createSessionAesKey(CK_FUNCTION_LIST* p11, CK_SESSION_HANDLE session) {
  CK_OBJECT_CLASS secret = CKO_SECRET_KEY;
  CK_KEY_TYPE aes = CKK_AES;
  CK_BBOOL no = CK_FALSE, yes = CK_TRUE;
  CK_BYTE value[16] = {0x2B, 0x7E, 0x15, 0x16, 0x28, 0xAE, 0xD2, 0xA6, 0xAB, 0xF7, 0x15, 0x88, 0x09, 0xCF, 0x4F, 0x3C};
  CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &secret, sizeof secret}, {CKA_KEY_TYPE, &aes, sizeof aes},
                         {CKA_TOKEN, &no, sizeof no},         {CKA_ENCRYPT, &yes, sizeof yes},
                         {CKA_DECRYPT, &yes, sizeof yes},     {CKA_VALUE, value, sizeof value}};
  CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
  check(p11->C_CreateObject(session, tmpl, sizeof tmpl / sizeof tmpl[0], &key), "C_CreateObject");
  return key;
}

CK_SLOT_ID sharedTokenSlot(CK_FUNCTION_LIST* p11, int index) {
  CK_ULONG count = 0;
  check(p11->C_GetSlotList(CK_TRUE, nullptr, &count), "C_GetSlotList");
  std::vector<CK_SLOT_ID> slots(count);
  check(p11->C_GetSlotList(CK_TRUE, slots.data(), &count), "C_GetSlotList");
  for (CK_ULONG i = 0; i < count; ++i) {
    CK_TOKEN_INFO info;
    // The index drops only on slots whose label matches, as && stops earlier otherwise. With
    // labels bench, other, bench and index 1, the first slot lowers it to 0 and the third is
    // returned.
    if (p11->C_GetTokenInfo(slots[i], &info) == CKR_OK && unpadded(info.label, sizeof info.label) == kSharedLabel &&
        index-- == 0)
      return slots[i];
  }
  throw std::runtime_error("the shared token is not reachable");
}

}  // namespace

// If C_Initialize fails this throws, and the destructor with its C_Finalize does not run.
Initialised::Initialised(CK_FUNCTION_LIST* p11) : p11_(p11) { check(p11_->C_Initialize(nullptr), "C_Initialize"); }

Initialised::~Initialised() { p11_->C_Finalize(nullptr); }

TokenSession::TokenSession(CK_FUNCTION_LIST* p11, int index) : p11_(p11) {
  const CK_SLOT_ID slot = sharedTokenSlot(p11_, index);
  check(p11_->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session_), "C_OpenSession");
  try {
    auto pin = reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(kUserPin));
    check(p11_->C_Login(session_, CKU_USER, pin, std::strlen(kUserPin)), "C_Login");
    key_ = findOne(p11_, session_, CKO_PRIVATE_KEY, kKeyLabel);
    certificate_ = findOne(p11_, session_, CKO_CERTIFICATE, kCertificateLabel);
    secretKey_ = createSessionAesKey(p11_, session_);
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the open session is
    // closed here.
    p11_->C_CloseSession(session_);
    throw;
  }
}

TokenSession::~TokenSession() { p11_->C_CloseSession(session_); }

}  // namespace bench

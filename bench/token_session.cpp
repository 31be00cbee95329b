#include "token_session.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "pkcs11_module.h"
#include "token_directory.h"

namespace bench {
namespace {

CK_OBJECT_HANDLE findOne(CK_FUNCTION_LIST* p11, CK_SESSION_HANDLE session, CK_OBJECT_CLASS objectClass,
                         const char* label) {
  CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &objectClass, sizeof objectClass},
                         {CKA_LABEL, const_cast<char*>(label), std::strlen(label)}};
  check(p11->C_FindObjectsInit(session, tmpl, 2), "C_FindObjectsInit");
  CK_OBJECT_HANDLE found[2];
  CK_ULONG count = 0;
  const CK_RV rv = p11->C_FindObjects(session, found, 2, &count);
  p11->C_FindObjectsFinal(session);
  check(rv, "C_FindObjects");
  if (count != 1) throw std::runtime_error(std::string("expected one object labelled ") + label);
  return found[0];
}

}  // namespace

TokenSession::TokenSession(CK_FUNCTION_LIST* p11) : p11_(p11) {
  check(p11_->C_Initialize(nullptr), "C_Initialize");
  try {
    const CK_SLOT_ID slot = slotWithToken(p11_, kSharedLabel);
    check(p11_->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session_), "C_OpenSession");
    auto pin = reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(kUserPin));
    check(p11_->C_Login(session_, CKU_USER, pin, std::strlen(kUserPin)), "C_Login");
    key_ = findOne(p11_, session_, CKO_PRIVATE_KEY, kKeyLabel);
    certificate_ = findOne(p11_, session_, CKO_CERTIFICATE, kCertificateLabel);
  } catch (...) {
    p11_->C_Finalize(nullptr);
    throw;
  }
}

TokenSession::~TokenSession() {
  p11_->C_CloseSession(session_);
  p11_->C_Finalize(nullptr);
}

}  // namespace bench

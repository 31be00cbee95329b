#pragma once

// The tests' own look at the token: a logged-in session inside a bracket,
// and objects found and read directly through g_ptr.
#include <p11-kit/pkcs11.h>

#include <string>
#include <vector>

#include "cryptoutils/cryptoutils.h"
#include "token_rig.h"

namespace toolbox_testing {

// The module initialised and a read-write user session, for the scope.
struct CSessionScope {
  CSessionScope(const CTokenRig& rig, CCryptoUtils& toolbox, size_t token = 0);
  CK_SESSION_HANDLE handle() const { return session.handle; }

  CModuleBracket module;
  ManagedSession session;
};

// Every object of the class with the ID.
std::vector<CK_OBJECT_HANDLE> findAll(CK_SESSION_HANDLE session, CK_OBJECT_CLASS objectClass, const std::string& id);
// The one object of the class with the ID; 0 (with a test failure) when there is not exactly one.
CK_OBJECT_HANDLE findOne(CK_SESSION_HANDLE session, CK_OBJECT_CLASS objectClass, const std::string& id);

std::vector<unsigned char> bytesAttribute(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type);
CK_ULONG ulongAttribute(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type);
bool boolAttribute(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type);

// Session objects made by the test.
CK_OBJECT_HANDLE createData(CK_SESSION_HANDLE session, const std::string& label);
CK_OBJECT_HANDLE createSecretKey(CK_SESSION_HANDLE session, const std::string& label,
                                 const std::vector<unsigned char>& id, CK_KEY_TYPE keyType = CKK_GENERIC_SECRET,
                                 size_t length = 20);
CK_OBJECT_HANDLE createPublicKey(CK_SESSION_HANDLE session, const std::vector<CK_ATTRIBUTE>& keyAttributes,
                                 const std::vector<unsigned char>& id);

std::string hex(const std::vector<unsigned char>& bytes);

}  // namespace toolbox_testing

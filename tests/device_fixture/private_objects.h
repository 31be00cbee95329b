// Private objects on the token, which only a session of a logged-in token
// finds: what tests of logins that must have ended look for.
#pragma once

#include <p11-kit/pkcs11.h>

#include <string>

namespace device_testing {

// A private data object on the token, made in a logged-in session of this
// process that is closed again, so that no login of this process remains.
void makePrivateObject(CK_SLOT_ID slot, const std::string& pin);

// The private objects that the session finds.
CK_ULONG privateObjects(CK_SESSION_HANDLE session);

}  // namespace device_testing

// Token calls that return bytes (encrypt, decrypt, sign, digest, wrap),
// answered the way the module asks for them: field 7 asks only for the
// length; field 11 is the capacity of the caller's buffer. A length query or
// a buffer that is too small leaves the token's operation running, as
// PKCS#11 does, and the answer states the length needed in field 4.
#pragma once

#include <p11-kit/pkcs11.h>

#include <functional>

#include "handler_api.h"

namespace devsim {

using OutputCall = std::function<CK_RV(CK_BYTE_PTR out, CK_ULONG_PTR length)>;

void answerWithOutput(const Request& request, Reply& reply, const OutputCall& call);

}  // namespace devsim

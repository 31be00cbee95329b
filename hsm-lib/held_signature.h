#pragma once

// A signature that the device made and whose caller's buffer was too small:
// the device's operation is over, but PKCS#11 has the caller's run on, so
// that the call again with a larger buffer gets it. The module keeps it
// (TOperation::heldSignature) for that call. The caller holds
// CContext::s_internal_mutex.

#include <vector>

#include "context.h"

// The final step of signing with room for any signature; one that does not
// fit the caller's buffer is held for the call `holder` (FN_SIGN or
// FN_SIGN_FINAL), answering CKR_BUFFER_TOO_SMALL with its length (bHeld).
// Any other result is the final step's.
CK_RV rvSignFinalKeeping(CContext& context, CK_SESSION_HANDLE hSession, uint32_t holder, CK_BYTE* pSignature,
                         CK_ULONG* pulSignatureLen, bool& bHeld);

// The held signature, given once it fits; the operation then ends.
CK_RV rvTakeHeldSignature(CContext& context, CK_SESSION_HANDLE hSession, const std::vector<CK_BYTE>& signature,
                          CK_BYTE* pSignature, CK_ULONG* pulSignatureLen);

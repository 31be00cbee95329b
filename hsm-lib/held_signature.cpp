#include "held_signature.h"

#include <cstring>

#include "crypto_steps.h"

namespace {

using EOperation = CContext::EOperation;
using TOperation = CContext::TOperation;

}  // namespace

CK_RV rvSignFinalKeeping(CContext& context, CK_SESSION_HANDLE hSession, uint32_t holder, CK_BYTE* pSignature,
                         CK_ULONG* pulSignatureLen, bool& bHeld) {
  bHeld = false;
  // Without a capacity in the request the device never finds the buffer too
  // small: it signs, ends its operation and sends all of the signature,
  // which must land somewhere.
  CK_BYTE scratch[kSignatureSizeAnswer];
  const bool bDirect = *pulSignatureLen >= sizeof scratch;
  CK_ULONG length = bDirect ? *pulSignatureLen : sizeof scratch;
  const CK_RV rv = rvSignFinalStep(context, hSession, bDirect ? pSignature : scratch, &length);
  if (rv != CKR_OK || bDirect) {
    if (rv == CKR_OK) *pulSignatureLen = length;
    return rv;
  }
  if (length > *pulSignatureLen) {
    TOperation held;
    held.eState = CContext::ESigning::Running;
    held.heldSignature.assign(scratch, scratch + length);
    held.heldFor = holder;
    context.vSetOperation(hSession, EOperation::Sign, held);
    *pulSignatureLen = length;
    bHeld = true;
    return CKR_BUFFER_TOO_SMALL;
  }
  std::memcpy(pSignature, scratch, length);
  *pulSignatureLen = length;
  return CKR_OK;
}

CK_RV rvTakeHeldSignature(CContext& context, CK_SESSION_HANDLE hSession, const std::vector<CK_BYTE>& signature,
                          CK_BYTE* pSignature, CK_ULONG* pulSignatureLen) {
  if (*pulSignatureLen < signature.size()) {
    *pulSignatureLen = signature.size();
    return CKR_BUFFER_TOO_SMALL;
  }
  std::memcpy(pSignature, signature.data(), signature.size());
  *pulSignatureLen = signature.size();
  context.vSetOperation(hSession, EOperation::Sign, TOperation());
  return CKR_OK;
}

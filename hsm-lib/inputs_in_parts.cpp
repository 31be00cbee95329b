#include "inputs_in_parts.h"

#include <cstring>

#include "crypto_steps.h"
#include "multipart_forms.h"
#include "vexor.pb.h"

namespace {

using EExchange = CContext::EExchange;
using EOperation = CContext::EOperation;
using TOperation = CContext::TOperation;

bool bRuns(CContext& context, CK_SESSION_HANDLE hSession, EOperation which) {
  return context.tOperation(hSession, which).eState != CContext::ESigning::None;
}

// An input that no request carries, for a mechanism without parts: out of
// range. The refusal ends the operation, which still runs on the device: the
// single-part call without data ends it there.
CK_RV rvOutOfRange(CContext& context, CK_SESSION_HANDLE hSession, EOperation which, uint32_t singlePart) {
  if (bRuns(context, hSession, which)) vEndOperation(context, hSession, which, singlePart);
  return CKR_DATA_LEN_RANGE;
}

// A series that failed part-way ends the operation too; where the device's
// may run on (a lost or unfitting answer), with what it took of the input,
// its final step ends it, so that a repeated call starts afresh.
CK_RV rvFailedInParts(CContext& context, CK_SESSION_HANDLE hSession, EOperation which, uint32_t finalStep,
                      CK_RV rv) {
  if (bRuns(context, hSession, which)) vEndOperation(context, hSession, which, finalStep);
  // The module gave the device room for all the output: a buffer too small
  // is the device's fault, and the caller must not repeat the call for it.
  return rv == CKR_BUFFER_TOO_SMALL ? CKR_DEVICE_ERROR : rv;
}

// The single request's encoder has logged "stream full"; what follows it.
void vLogInParts(CContext& context, CK_ULONG ulInLen) {
  context.log(calder::LOG_INFO, "the input of %lu bytes goes in parts: one request cannot carry it", ulInLen);
}

CK_RV rvSendNotedUpdates(CContext& context, uint32_t function, CK_SESSION_HANDLE hSession, EOperation which,
                         CK_BYTE* pData, CK_ULONG ulDataLen) {
  EExchange exchange;
  const CK_RV rv = rvSendUpdates(context, function, hSession, pData, ulDataLen, &exchange);
  vNoteAnswer(context, hSession, which, exchange, rv == CKR_OK);
  return rv;
}

}  // namespace

CK_RV rvSignInParts(CContext& context, CK_SESSION_HANDLE hSession, CK_BYTE* pData, CK_ULONG ulDataLen,
                    CK_BYTE* pSignature, CK_ULONG* pulSignatureLen) {
  const TOperation operation = context.tOperation(hSession, EOperation::Sign);
  if (operation.eState == CContext::ESigning::None || !bSignsInParts(operation.mechanism))
    return rvOutOfRange(context, hSession, EOperation::Sign, FN_SIGN);
  vLogInParts(context, ulDataLen);
  CK_RV rv = rvSendNotedUpdates(context, FN_SIGN_UPDATE, hSession, EOperation::Sign, pData, ulDataLen);
  if (rv != CKR_OK) return rvFailedInParts(context, hSession, EOperation::Sign, FN_SIGN_FINAL, rv);
  // The final step gets room for any signature: the device never finds it
  // too small, and the caller's buffer is checked here.
  CK_BYTE scratch[kSignatureSizeAnswer];
  const bool bDirect = *pulSignatureLen >= sizeof scratch;
  CK_ULONG length = bDirect ? *pulSignatureLen : sizeof scratch;
  rv = rvSignFinalStep(context, hSession, bDirect ? pSignature : scratch, &length);
  if (rv != CKR_OK) return rvFailedInParts(context, hSession, EOperation::Sign, FN_SIGN_FINAL, rv);
  if (!bDirect && length > *pulSignatureLen) {
    // Held for the call that PKCS#11 has the caller repeat with more room.
    TOperation held;
    held.eState = CContext::ESigning::Running;
    held.heldSignature.assign(scratch, scratch + length);
    context.vSetOperation(hSession, EOperation::Sign, held);
    *pulSignatureLen = length;
    return CKR_BUFFER_TOO_SMALL;
  }
  if (!bDirect) std::memcpy(pSignature, scratch, length);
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

CK_RV rvVerifyInParts(CContext& context, CK_SESSION_HANDLE hSession, CK_BYTE* pData, CK_ULONG ulDataLen,
                      CK_BYTE* pSignature, CK_ULONG ulSignatureLen) {
  const TOperation operation = context.tOperation(hSession, EOperation::Verify);
  if (operation.eState == CContext::ESigning::None || !bSignsInParts(operation.mechanism))
    return rvOutOfRange(context, hSession, EOperation::Verify, FN_VERIFY);
  vLogInParts(context, ulDataLen);
  CK_RV rv = rvSendNotedUpdates(context, FN_VERIFY_UPDATE, hSession, EOperation::Verify, pData, ulDataLen);
  if (rv == CKR_OK) rv = rvVerifyFinalStep(context, hSession, pSignature, ulSignatureLen);
  return rv == CKR_OK ? rv : rvFailedInParts(context, hSession, EOperation::Verify, FN_VERIFY_FINAL, rv);
}

namespace {

// The caller's input in update requests of one chunk each, their output
// after what `produced` counts already: false at the first failure (rv).
bool bUpdateInChunks(CContext& context, CK_SESSION_HANDLE hSession, uint32_t update, CK_BYTE* pIn, CK_ULONG ulInLen,
                     CK_BYTE* pOut, CK_ULONG ulCapacity, CK_ULONG& produced, CK_RV& rv) {
  for (CK_ULONG offset = 0; offset < ulInLen; offset += kUpdateChunk) {
    const CK_ULONG chunk = ulInLen - offset < kUpdateChunk ? ulInLen - offset : kUpdateChunk;
    CK_ULONG room = ulCapacity - produced;
    rv = rvCryptStep(context, hSession, update, pIn + offset, chunk, pOut + produced, &room);
    if (rv != CKR_OK) return false;
    produced += room;
  }
  rv = CKR_OK;
  return true;
}

}  // namespace

CK_RV rvCryptInParts(CContext& context, CK_SESSION_HANDLE hSession, bool bEncrypt, CK_BYTE* pIn, CK_ULONG ulInLen,
                     CK_BYTE* pOut, CK_ULONG* pulOutLen) {
  const EOperation which = bEncrypt ? EOperation::Encrypt : EOperation::Decrypt;
  const TOperation operation = context.tOperation(hSession, which);
  const TCipherForm form = tCipherForm(operation.mechanism);
  if (operation.eState == CContext::ESigning::None || !form.bInParts)
    return rvOutOfRange(context, hSession, which, bEncrypt ? FN_ENCRYPT : FN_DECRYPT);
  // Length query and short buffer answered here, the input kept back: the
  // operation goes on.
  const CK_ULONG bound = ulCipherOutputBound(form, bEncrypt, ulInLen);
  if (pOut == nullptr || *pulOutLen < bound) {
    *pulOutLen = bound;
    return pOut == nullptr ? CKR_OK : CKR_BUFFER_TOO_SMALL;
  }
  vLogInParts(context, ulInLen);
  const uint32_t update = bEncrypt ? FN_ENCRYPT_UPDATE : FN_DECRYPT_UPDATE;
  const uint32_t finalStep = bEncrypt ? FN_ENCRYPT_FINAL : FN_DECRYPT_FINAL;
  CK_ULONG produced = 0;
  CK_RV rv = CKR_OK;
  if (bUpdateInChunks(context, hSession, update, pIn, ulInLen, pOut, *pulOutLen, produced, rv)) {
    CK_ULONG room = *pulOutLen - produced;
    rv = rvCryptStep(context, hSession, finalStep, nullptr, 0, pOut + produced, &room);
    if (rv == CKR_OK) produced += room;
  }
  if (rv != CKR_OK) return rvFailedInParts(context, hSession, which, finalStep, rv);
  *pulOutLen = produced;
  return CKR_OK;
}

CK_RV rvCryptUpdateInParts(CContext& context, CK_SESSION_HANDLE hSession, bool bEncrypt, CK_BYTE* pIn,
                           CK_ULONG ulInLen, CK_BYTE* pOut, CK_ULONG* pulOutLen) {
  const EOperation which = bEncrypt ? EOperation::Encrypt : EOperation::Decrypt;
  const TOperation operation = context.tOperation(hSession, which);
  const TCipherForm form = tCipherForm(operation.mechanism);
  // Nothing was sent: the operation stays as it was.
  if (operation.eState == CContext::ESigning::None || !form.bInParts) return CKR_DATA_LEN_RANGE;
  // What the device holds back of the input so far; as much as it may,
  // where the module could not follow the operation.
  const CK_ULONG pending = operation.bCounted ? operation.ulIn - operation.ulOut : 2 * form.ulBlock - 1;
  const CK_ULONG bound = ulCipherUpdateBound(form, pending, ulInLen);
  if (pOut == nullptr || *pulOutLen < bound) {
    *pulOutLen = bound;
    return pOut == nullptr ? CKR_OK : CKR_BUFFER_TOO_SMALL;
  }
  vLogInParts(context, ulInLen);
  CK_ULONG produced = 0;
  CK_RV rv = CKR_OK;
  if (!bUpdateInChunks(context, hSession, bEncrypt ? FN_ENCRYPT_UPDATE : FN_DECRYPT_UPDATE, pIn, ulInLen, pOut,
                       *pulOutLen, produced, rv))
    return rvFailedInParts(context, hSession, which, bEncrypt ? FN_ENCRYPT_FINAL : FN_DECRYPT_FINAL, rv);
  *pulOutLen = produced;
  return CKR_OK;
}

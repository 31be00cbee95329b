#include "inputs_in_parts.h"

#include "crypto_steps.h"
#include "exchange_room.h"
#include "held_signature.h"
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

// The single request's encoder has logged "stream full", or the answer
// would not fit; what follows it.
void vLogInParts(CContext& context, CK_ULONG ulInLen) {
  context.log(calder::LOG_INFO, "the input of %lu bytes goes in parts: one request or its answer cannot carry it",
              ulInLen);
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
  bool bHeld = false;
  rv = rvSignFinalKeeping(context, hSession, FN_SIGN, pSignature, pulSignatureLen, bHeld);
  if (rv == CKR_OK || bHeld) return rv;
  return rvFailedInParts(context, hSession, EOperation::Sign, FN_SIGN_FINAL, rv);
}

CK_RV rvVerifyInParts(CContext& context, CK_SESSION_HANDLE hSession, CK_BYTE* pData, CK_ULONG ulDataLen,
                      CK_BYTE* pSignature, CK_ULONG ulSignatureLen) {
  const TOperation operation = context.tOperation(hSession, EOperation::Verify);
  // A signature longer than any the device makes, or than a request
  // carries: of the wrong length for any mechanism, whatever the data (and
  // before it travels for nothing), also where the signature alone would fit
  // one request but not with the data.
  if (operation.eState != CContext::ESigning::None &&
      (ulSignatureLen > kSignatureSizeAnswer || !bVerifyFinalCarries(context, hSession, pSignature, ulSignatureLen))) {
    vEndOperation(context, hSession, EOperation::Verify, FN_VERIFY);
    return CKR_SIGNATURE_LEN_RANGE;
  }
  if (operation.eState == CContext::ESigning::None || !bSignsInParts(operation.mechanism))
    return rvOutOfRange(context, hSession, EOperation::Verify, FN_VERIFY);
  vLogInParts(context, ulDataLen);
  CK_RV rv = rvSendNotedUpdates(context, FN_VERIFY_UPDATE, hSession, EOperation::Verify, pData, ulDataLen);
  if (rv == CKR_OK) rv = rvVerifyFinalStep(context, hSession, pSignature, ulSignatureLen);
  return rv == CKR_OK ? rv : rvFailedInParts(context, hSession, EOperation::Verify, FN_VERIFY_FINAL, rv);
}

namespace {

// Each update's answer carries the blocks of its chunk and of what the device
// held back before it: at most a partial block and one whole block (a padded
// decryption's possible last one).
static_assert(kUpdateChunk + 2 * kLargestCipherBlock - 1 <= kAnswerOutputRoom,
              "an update's output must fit its answer");

// What the device holds back of the input so far; as much as it may, where
// the module could not follow the operation.
CK_ULONG ulHeldBack(const TOperation& operation, const TCipherForm& form) {
  return operation.bCounted ? operation.ulIn - operation.ulOut : 2 * form.ulBlock - 1;
}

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
  const CK_ULONG bound = ulCipherUpdateBound(form, ulHeldBack(operation, form), ulInLen);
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

bool bCryptAnswerMayOutgrow(CContext& context, CK_SESSION_HANDLE hSession, uint32_t function, const CK_BYTE* pIn,
                            CK_ULONG ulInLen, const CK_BYTE* pOut, CK_ULONG ulOutLen) {
  // A length query is answered with a number; a final step has no input,
  // and what it gives is the little the device held back.
  const bool bWhole = function == FN_ENCRYPT || function == FN_DECRYPT;
  if (pIn == nullptr || pOut == nullptr || (!bWhole && function != FN_ENCRYPT_UPDATE && function != FN_DECRYPT_UPDATE))
    return false;
  const bool bEncrypt = function == FN_ENCRYPT || function == FN_ENCRYPT_UPDATE;
  const TOperation operation = context.tOperation(hSession, bEncrypt ? EOperation::Encrypt : EOperation::Decrypt);
  const TCipherForm form = tCipherForm(operation.mechanism);
  if (operation.eState == CContext::ESigning::None || !form.bInParts) return false;
  const CK_ULONG bound = bWhole ? ulCipherOutputBound(form, bEncrypt, ulInLen)
                                : ulCipherUpdateBound(form, ulHeldBack(operation, form), ulInLen);
  // The device gives no more than the caller's buffer takes; for a smaller
  // buffer it answers with the length needed.
  return (bound < ulOutLen ? bound : ulOutLen) > kAnswerOutputRoom;
}

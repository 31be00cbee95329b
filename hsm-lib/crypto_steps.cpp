#include "crypto_steps.h"

#include <pb_encode.h>

#include "exchange_room.h"
#include "multipart_forms.h"
#include "output_buffer.h"
#include "request.h"

namespace {

using EExchange = CContext::EExchange;
using EOperation = CContext::EOperation;
using TOperation = CContext::TOperation;

// The record after an exchange (see vNoteAnswer).
TOperation tAfterAnswer(TOperation operation, EExchange exchange, bool bGoesOn) {
  if (exchange == EExchange::NotSent) return operation;
  if (exchange == EExchange::Unanswered) {
    operation.eState = CContext::ESigning::Unknown;
    operation.bCounted = false;
    return operation;
  }
  if (!bGoesOn) return TOperation();
  operation.eState = CContext::ESigning::Running;
  return operation;
}

// The update and final steps of encryption and decryption, whose output is
// routinely empty.
bool bOutputMayBeEmpty(uint32_t function) {
  return function == FN_ENCRYPT_UPDATE || function == FN_DECRYPT_UPDATE || function == FN_ENCRYPT_FINAL ||
         function == FN_DECRYPT_FINAL;
}

bool bEncrypts(uint32_t function) {
  return function == FN_ENCRYPT || function == FN_ENCRYPT_UPDATE || function == FN_ENCRYPT_FINAL;
}

ECipherStep eStepOf(uint32_t function) {
  if (function == FN_ENCRYPT_UPDATE || function == FN_DECRYPT_UPDATE) return ECipherStep::Update;
  if (function == FN_ENCRYPT_FINAL || function == FN_DECRYPT_FINAL) return ECipherStep::Final;
  return ECipherStep::Whole;
}

// Whether ulOut bytes for ulIn passed can come from the operation as the
// module counted it; an operation it cannot follow rules nothing out.
bool bOutputFitsOperation(const TOperation& operation, uint32_t function, CK_ULONG ulIn, CK_ULONG ulOut) {
  if (operation.eState != CContext::ESigning::Running || !operation.bCounted) return true;
  const TCipherForm form = tCipherForm(operation.mechanism);
  return !form.bInParts || bCipherOutputPossible(form, bEncrypts(function), eStepOf(function),
                                                 operation.ulIn + ulIn, operation.ulOut, ulOut);
}

}  // namespace

void vSendCapacity(pbCommand& command, CK_ULONG ulCapacity) {
  command.has_outLen = true;
  command.outLen = static_cast<uint32_t>(ulCapacity);
}

void vNoteAnswer(CContext& context, CK_SESSION_HANDLE hSession, EOperation which, EExchange exchange, bool bGoesOn) {
  if (exchange == EExchange::NotSent) return;
  context.vSetOperation(hSession, which, tAfterAnswer(context.tOperation(hSession, which), exchange, bGoesOn));
}

void vNoteInit(CContext& context, CK_SESSION_HANDLE hSession, EOperation which, EExchange exchange, CK_RV rv,
               CK_MECHANISM_TYPE mechanism) {
  const bool bStarted = exchange == EExchange::Answered && rv == CKR_OK;
  if (!bStarted && exchange != EExchange::Unanswered) return;
  TOperation operation;
  operation.eState = bStarted ? CContext::ESigning::Running : CContext::ESigning::Unknown;
  operation.mechanism = mechanism;
  operation.bCounted = bStarted;
  context.vSetOperation(hSession, which, operation);
}

CK_RV rvSendUpdates(CContext& context, uint32_t function, CK_SESSION_HANDLE hSession, CK_BYTE* pPart,
                    CK_ULONG ulPartLen, EExchange* pExchange) {
  *pExchange = EExchange::NotSent;
  CK_ULONG offset = 0;
  CK_RV rv;
  do {
    const CK_ULONG chunk = ulPartLen - offset < kUpdateChunk ? ulPartLen - offset : kUpdateChunk;
    Request request(function);
    int slot;
    if (context.setupSessionAndSlot(request.command, hSession, slot) != CKR_OK) return CKR_SESSION_HANDLE_INVALID;
    DataStruct part;
    vSetEncodeBytes(request.command.data, part, pPart != nullptr ? pPart + offset : nullptr, chunk);
    *pExchange = context.execFunction(slot, request.command, request.response, true);
    rv = request.response.rv;
    offset += chunk;
  } while (offset < ulPartLen && rv == CKR_OK);
  return rv;
}

CK_RV rvCryptStep(CContext& context, CK_SESSION_HANDLE hSession, uint32_t function, CK_BYTE* pIn, CK_ULONG ulInLen,
                  CK_BYTE* pOut, CK_ULONG* pulOutLen, EExchange* pExchange) {
  if (pExchange != nullptr) *pExchange = EExchange::NotSent;
  Request request(function);
  int slot;
  if (context.setupSessionAndSlot(request.command, hSession, slot) != CKR_OK) return CKR_SESSION_HANDLE_INVALID;
  DataStruct input;
  if (pIn != nullptr) vSetEncodeBytes(request.command.data, input, pIn, ulInLen);
  const CK_ULONG ulPassed = pIn != nullptr ? ulInLen : 0;
  if (pOut == nullptr) {
    request.command.has_lengthOnly = true;
    request.command.lengthOnly = true;
  }
  vSendCapacity(request.command, *pulOutLen);
  TOutputBuffer output;
  vSetOutput(request.response, output, pOut, *pulOutLen);
  output.bMayBeEmpty = bOutputMayBeEmpty(function);
  const CK_ULONG ulCallersLength = *pulOutLen;
  const EExchange exchange = context.execFunction(slot, request.command, request.response, false);
  CK_RV rv = rvFinishOutput(context, slot, request, output, pulOutLen);

  const EOperation which = bEncrypts(function) ? EOperation::Encrypt : EOperation::Decrypt;
  TOperation operation = context.tOperation(hSession, which);
  const bool bGaveOutput = exchange == EExchange::Answered && output.bFits && rv == CKR_OK && pOut != nullptr;
  if (bGaveOutput && !bOutputFitsOperation(operation, function, ulPassed, *pulOutLen)) {
    context.log(calder::LOG_ERROR, "device gave %lu output bytes, which its operation cannot give (function %u)",
                *pulOutLen, function);
    context.vAnswerDoesNotFit(slot);
    output.bFits = false;
    *pulOutLen = ulCallersLength;
    rv = CKR_DEVICE_ERROR;
  }
  const EExchange fitting = output.bFits ? exchange : EExchange::Unanswered;
  const bool bPartTaken = bGaveOutput && output.bFits && eStepOf(function) == ECipherStep::Update;
  operation = tAfterAnswer(operation, fitting, bPartTaken || rv == CKR_BUFFER_TOO_SMALL || (rv == CKR_OK && !pOut));
  // The device may have taken the part and given out its blocks.
  if (fitting == EExchange::Unanswered && eStepOf(function) == ECipherStep::Update && pOut != nullptr)
    operation.bOutputLost = true;
  if (bPartTaken && operation.bCounted) {
    operation.ulIn += ulPassed;
    operation.ulOut += *pulOutLen;
  }
  // A success the module did not pass on (a claimed length beyond the
  // buffer) may have moved the device's operation on.
  if (request.response.rv == CKR_OK && rv != CKR_OK) operation.bCounted = false;
  if (fitting != EExchange::NotSent) context.vSetOperation(hSession, which, operation);
  if (pExchange != nullptr) *pExchange = fitting;
  return rv;
}

CK_RV rvSignFinalStep(CContext& context, CK_SESSION_HANDLE hSession, CK_BYTE* pSignature, CK_ULONG* pulSignatureLen) {
  Request request(FN_SIGN_FINAL);
  int slot;
  if (context.setupSessionAndSlot(request.command, hSession, slot) != CKR_OK) return CKR_SESSION_HANDLE_INVALID;
  TOutputBuffer output;
  vSetOutput(request.response, output, pSignature, *pulSignatureLen);
  const EExchange exchange = context.execFunction(slot, request.command, request.response, false);
  const CK_RV rv = rvFinishOutput(context, slot, request, output, pulSignatureLen, false);
  // An answer that does not fit the call was none to it.
  vNoteAnswer(context, hSession, EOperation::Sign, output.bFits ? exchange : EExchange::Unanswered,
              request.response.rv == CKR_BUFFER_TOO_SMALL);
  return rv;
}

CK_RV rvVerifyFinalStep(CContext& context, CK_SESSION_HANDLE hSession, CK_BYTE* pSignature, CK_ULONG ulSignatureLen) {
  Request request(FN_VERIFY_FINAL);
  int slot;
  if (context.setupSessionAndSlot(request.command, hSession, slot) != CKR_OK) return CKR_SESSION_HANDLE_INVALID;
  DataStruct signature;
  vSetEncodeBytes(request.command.data, signature, pSignature, ulSignatureLen);
  const EExchange exchange = context.execFunction(slot, request.command, request.response, true);
  // The signature alone was more than a request carries: of the wrong
  // length for any mechanism. The refusal ends the operation.
  if (exchange == EExchange::NotSent && request.response.rv == CKR_DATA_LEN_RANGE) {
    vEndOperation(context, hSession, EOperation::Verify, FN_VERIFY_FINAL);
    return CKR_SIGNATURE_LEN_RANGE;
  }
  vNoteAnswer(context, hSession, EOperation::Verify, exchange, false);
  return request.response.rv;
}

bool bVerifyFinalCarries(CContext& context, CK_SESSION_HANDLE hSession, CK_BYTE* pSignature, CK_ULONG ulSignatureLen) {
  Request request(FN_VERIFY_FINAL);
  int slot;
  if (context.setupSessionAndSlot(request.command, hSession, slot) != CKR_OK) return true;
  DataStruct signature;
  vSetEncodeBytes(request.command.data, signature, pSignature, ulSignatureLen);
  size_t size = 0;
  return pb_get_encoded_size(&size, pbCommand_fields, &request.command) && size <= kExchangeBufferSize;
}

bool bOutputLost(CContext& context, CK_SESSION_HANDLE hSession, uint32_t function) {
  return context.tOperation(hSession, bEncrypts(function) ? EOperation::Encrypt : EOperation::Decrypt).bOutputLost;
}

CK_RV rvEndAfterLostOutput(CContext& context, CK_SESSION_HANDLE hSession, uint32_t function) {
  const bool bEncrypt = bEncrypts(function);
  context.log(calder::LOG_ERROR,
              "the output of an earlier update never came back: the operation is ended (function %u)", function);
  vEndOperation(context, hSession, bEncrypt ? EOperation::Encrypt : EOperation::Decrypt,
                bEncrypt ? FN_ENCRYPT_FINAL : FN_DECRYPT_FINAL);
  return CKR_OPERATION_NOT_INITIALIZED;
}

void vEndOperation(CContext& context, CK_SESSION_HANDLE hSession, EOperation which, uint32_t function) {
  Request request(function);
  int slot;
  if (context.setupSessionAndSlot(request.command, hSession, slot) != CKR_OK) return;
  // Empty byte fields, present: a device takes an absent one for an
  // argument error, which would leave the operation running.
  DataStruct data, signature;
  if (function == FN_SIGN || function == FN_VERIFY || function == FN_ENCRYPT || function == FN_DECRYPT ||
      function == FN_VERIFY_FINAL)
    vSetEncodeBytes(request.command.data, data, nullptr, 0);
  if (function == FN_VERIFY) vSetEncodeBytes(request.command.data2, signature, nullptr, 0);
  if (function != FN_VERIFY && function != FN_VERIFY_FINAL && function != FN_SIGN_FINAL &&
      function != FN_FIND_OBJECTS_FINAL)
    vSendCapacity(request.command, kSignatureSizeAnswer);
  // No decoder is installed for the output: the device's bytes are skipped.
  const EExchange exchange = context.execFunction(slot, request.command, request.response, true);
  context.log(calder::LOG_INFO, "operation ended on the device (function %u answered 0x%x)", function,
              request.response.rv);
  vNoteAnswer(context, hSession, which, exchange, request.response.rv == CKR_BUFFER_TOO_SMALL);
}

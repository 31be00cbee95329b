// Encryption, decryption, signing, verification and digests. Every operation
// runs on the device; multi-part state is the device session's, and the
// module follows each session's operations as the answers tell
// (crypto_steps.h). A single-part input that no one request carries goes in
// parts (inputs_in_parts.h).
#include "context.h"
#include "crypto_steps.h"
#include "held_signature.h"
#include "mechanism_parameter.h"
#include "operation_init.h"
#include "output_buffer.h"
#include "request.h"
#include "inputs_in_parts.h"

namespace {

using EOperation = CContext::EOperation;

void vSendKey(pbCommand& command, CK_OBJECT_HANDLE hKey) {
  command.has_handle = true;
  command.handle = static_cast<uint32_t>(hKey);
}

// One update request carrying all of pPart; the caller holds the lock.
CK_RV rvSendUpdate(CContext& context, uint32_t function, CK_SESSION_HANDLE hSession, CK_BYTE* pPart,
                   CK_ULONG ulPartLen) {
  Request request(function);
  int slot;
  if (context.setupSessionAndSlot(request.command, hSession, slot) != CKR_OK) return CKR_SESSION_HANDLE_INVALID;
  DataStruct part;
  vSetEncodeBytes(request.command.data, part, pPart, ulPartLen);
  context.execFunction(slot, request.command, request.response, true);
  return request.response.rv;
}

// The input in chunks under the lock (rvSendUpdates). pExchange, where
// given, learns how the last exchange ended.
CK_RV rvSendUpdateSeries(CContext& context, uint32_t function, CK_SESSION_HANDLE hSession, CK_BYTE* pPart,
                         CK_ULONG ulPartLen, CContext::EExchange* pExchange = nullptr) {
  std::lock_guard<std::mutex> lock(CContext::s_internal_mutex);
  CContext::EExchange exchange;
  const CK_RV rv = rvSendUpdates(context, function, hSession, pPart, ulPartLen, &exchange);
  if (pExchange != nullptr) *pExchange = exchange;
  return rv;
}

// A single-part request that could not be encoded for its size: nothing
// left, and the input goes in parts where the mechanism allows.
bool bTooLargeForOneRequest(CContext::EExchange exchange, CK_RV rv) {
  return exchange == CContext::EExchange::NotSent && rv == CKR_DATA_LEN_RANGE;
}

bool bNullParameterWithLength(const CK_MECHANISM* pMechanism) {
  return pMechanism->pParameter == nullptr && pMechanism->ulParameterLen != 0;
}

}  // namespace

// The shared body of C_EncryptInit and C_DecryptInit once their checks passed:
// the mechanism in its structured form and the key.
CK_RV CContext::CipherInit(CK_SESSION_HANDLE hSession, uint32_t functionCode, CK_MECHANISM* pMechanism,
                           CK_OBJECT_HANDLE hKey) {
  std::lock_guard<std::mutex> lock(s_internal_mutex);
  Request request(functionCode);
  int slot;
  if (setupSessionAndSlot(request.command, hSession, slot) != CKR_OK) return CKR_SESSION_HANDLE_INVALID;
  DataStruct extra{};
  const CK_RV rv = setupMechanism(request.command, pMechanism, extra);
  if (rv != CKR_OK) return rv;
  vSendKey(request.command, hKey);
  const EOperation which = functionCode == FN_ENCRYPT_INIT ? EOperation::Encrypt : EOperation::Decrypt;
  const EExchange exchange = eExchangeInit(*this, slot, hSession, which, request);
  vNoteInit(*this, hSession, which, exchange, request.response.rv, pMechanism->mechanism);
  return request.response.rv;
}

CK_RV CContext::C_EncryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM* pMechanism, CK_OBJECT_HANDLE hKey) {
  log(calder::LOG_TRACE, std::string("C_EncryptInit"));
  if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  if (pMechanism == nullptr) {
    log(calder::LOG_DEBUG, std::string("C_EncryptInit invalid params - mechanism is NULL."));
    return CKR_ARGUMENTS_BAD;
  }
  if (bNullParameterWithLength(pMechanism)) {
    log(calder::LOG_DEBUG, std::string("C_EncryptInit invalid params - mechanism is NULL but param len is not null."));
    return CKR_ARGUMENTS_BAD;
  }
  return CipherInit(hSession, FN_ENCRYPT_INIT, pMechanism, hKey);
}

CK_RV CContext::C_DecryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM* pMechanism, CK_OBJECT_HANDLE hKey) {
  log(calder::LOG_TRACE, std::string("C_DecryptInit"));
  if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  if (pMechanism == nullptr) return CKR_ARGUMENTS_BAD;
  return CipherInit(hSession, FN_DECRYPT_INIT, pMechanism, hKey);
}

CK_RV CContext::Crypt(CK_SESSION_HANDLE hSession, uint32_t functionCode, CK_BYTE* pIn, CK_ULONG ulInLen, CK_BYTE* pOut,
                      CK_ULONG* pulOutLen) {
  if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  // Without a length there is neither a capacity nor a place for the answer;
  // sent anyway, the request would end the device's operation for nothing.
  if (pulOutLen == nullptr) return CKR_ARGUMENTS_BAD;
  std::lock_guard<std::mutex> lock(s_internal_mutex);
  if (bOutputLost(*this, hSession, functionCode)) return rvEndAfterLostOutput(*this, hSession, functionCode);
  CK_RV rv = CKR_DATA_LEN_RANGE;
  if (!bCryptAnswerMayOutgrow(*this, hSession, functionCode, pIn, ulInLen, pOut, *pulOutLen)) {
    EExchange exchange;
    rv = rvCryptStep(*this, hSession, functionCode, pIn, ulInLen, pOut, pulOutLen, &exchange);
    if (!bTooLargeForOneRequest(exchange, rv)) return rv;
  }
  if (functionCode == FN_ENCRYPT || functionCode == FN_DECRYPT)
    return rvCryptInParts(*this, hSession, functionCode == FN_ENCRYPT, pIn, ulInLen, pOut, pulOutLen);
  if (functionCode == FN_ENCRYPT_UPDATE || functionCode == FN_DECRYPT_UPDATE)
    return rvCryptUpdateInParts(*this, hSession, functionCode == FN_ENCRYPT_UPDATE, pIn, ulInLen, pOut, pulOutLen);
  return rv;
}

CK_RV CContext::C_Encrypt(CK_SESSION_HANDLE hSession, CK_BYTE* pData, CK_ULONG ulDataLen, CK_BYTE* pEncryptedData,
                          CK_ULONG* pulEncryptedDataLen) {
  log(calder::LOG_TRACE, std::string("C_Encrypt"));
  return Crypt(hSession, FN_ENCRYPT, pData, ulDataLen, pEncryptedData, pulEncryptedDataLen);
}

CK_RV CContext::C_EncryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE* pPart, CK_ULONG ulPartLen, CK_BYTE* pEncryptedPart,
                                CK_ULONG* pulEncryptedPartLen) {
  log(calder::LOG_TRACE, std::string("C_EncryptUpdate"));
  return Crypt(hSession, FN_ENCRYPT_UPDATE, pPart, ulPartLen, pEncryptedPart, pulEncryptedPartLen);
}

CK_RV CContext::C_EncryptFinal(CK_SESSION_HANDLE hSession, CK_BYTE* pLastEncryptedPart,
                               CK_ULONG* pulLastEncryptedPartLen) {
  log(calder::LOG_TRACE, std::string("C_EncryptFinal"));
  return Crypt(hSession, FN_ENCRYPT_FINAL, nullptr, 0, pLastEncryptedPart, pulLastEncryptedPartLen);
}

CK_RV CContext::C_Decrypt(CK_SESSION_HANDLE hSession, CK_BYTE* pEncryptedData, CK_ULONG ulEncryptedDataLen,
                          CK_BYTE* pData, CK_ULONG* pulDataLen) {
  log(calder::LOG_TRACE, std::string("C_Decrypt"));
  return Crypt(hSession, FN_DECRYPT, pEncryptedData, ulEncryptedDataLen, pData, pulDataLen);
}

CK_RV CContext::C_DecryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE* pEncryptedPart, CK_ULONG ulEncryptedPartLen,
                                CK_BYTE* pPart, CK_ULONG* pulPartLen) {
  log(calder::LOG_TRACE, std::string("C_DecryptUpdate"));
  return Crypt(hSession, FN_DECRYPT_UPDATE, pEncryptedPart, ulEncryptedPartLen, pPart, pulPartLen);
}

CK_RV CContext::C_DecryptFinal(CK_SESSION_HANDLE hSession, CK_BYTE* pLastPart, CK_ULONG* pulLastPartLen) {
  log(calder::LOG_TRACE, std::string("C_DecryptFinal"));
  return Crypt(hSession, FN_DECRYPT_FINAL, nullptr, 0, pLastPart, pulLastPartLen);
}

CK_RV CContext::SignVerifyInit(CK_SESSION_HANDLE hSession, CK_MECHANISM* pMechanism, CK_OBJECT_HANDLE hKey, bool sign) {
  if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  if (pMechanism == nullptr || bNullParameterWithLength(pMechanism)) return CKR_ARGUMENTS_BAD;
  std::lock_guard<std::mutex> lock(s_internal_mutex);
  Request request(sign ? FN_SIGN_INIT : FN_VERIFY_INIT);
  int slot;
  if (setupSessionAndSlot(request.command, hSession, slot) != CKR_OK) return CKR_SESSION_HANDLE_INVALID;
  log(calder::LOG_DEBUG, "Mechanism: 0x%08lx", pMechanism->mechanism);
  CK_RV rv = rvSetupRawMechanism(request.command, pMechanism, true);
  if (rv != CKR_OK) return rv;
  vSendKey(request.command, hKey);
  const EOperation which = sign ? EOperation::Sign : EOperation::Verify;
  const EExchange exchange = eExchangeInit(*this, slot, hSession, which, request);
  rv = request.response.rv;
  // A request that got no answer may have started the operation.
  vNoteInit(*this, hSession, which, exchange, rv, pMechanism->mechanism);
  if (rv != CKR_OK) {
    log(calder::LOG_INFO, "SignVerifyInit returned 0x%lx", rv);
    return rv;
  }
  return CKR_OK;
}

CK_RV CContext::C_SignInit(CK_SESSION_HANDLE hSession, CK_MECHANISM* pMechanism, CK_OBJECT_HANDLE hKey) {
  return SignVerifyInit(hSession, pMechanism, hKey, true);
}

CK_RV CContext::C_VerifyInit(CK_SESSION_HANDLE hSession, CK_MECHANISM* pMechanism, CK_OBJECT_HANDLE hKey) {
  log(calder::LOG_TRACE, std::string("C_VerifyInit"));
  return SignVerifyInit(hSession, pMechanism, hKey, false);
}

// The signature length that C_Sign and C_SignFinal give without asking the
// device, which would finish the operation; there is none to give while the
// session signs nothing. Where a lost answer left the device's operation
// unknown, the device may still serve the signature: the query is answered.
CK_RV CContext::rvSignatureSizeAnswer(CK_SESSION_HANDLE hSession, CK_ULONG* pulSignatureLen) {
  if (slotFromSessionHandle(hSession) < 0) return CKR_SESSION_HANDLE_INVALID;
  if (tOperation(hSession, EOperation::Sign).eState == ESigning::None) return CKR_OPERATION_NOT_INITIALIZED;
  *pulSignatureLen = kSignatureSizeAnswer;
  return CKR_OK;
}

CK_RV CContext::C_Sign(CK_SESSION_HANDLE hSession, CK_BYTE* pData, CK_ULONG ulDataLen, CK_BYTE* pSignature,
                       CK_ULONG* pulSignatureLen) {
  log(calder::LOG_TRACE, std::string("C_Sign"));
  if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  if (pulSignatureLen == nullptr || (pData == nullptr && ulDataLen != 0)) return CKR_ARGUMENTS_BAD;
  if (pSignature == nullptr) return rvSignatureSizeAnswer(hSession, pulSignatureLen);
  std::lock_guard<std::mutex> lock(s_internal_mutex);
  const TOperation operation = tOperation(hSession, EOperation::Sign);
  if (!operation.heldSignature.empty() && operation.heldFor == FN_SIGN)
    return rvTakeHeldSignature(*this, hSession, operation.heldSignature, pSignature, pulSignatureLen);
  Request request(FN_SIGN);
  int slot;
  if (setupSessionAndSlot(request.command, hSession, slot) != CKR_OK) return CKR_SESSION_HANDLE_INVALID;
  DataStruct data;
  vSetEncodeBytes(request.command.data, data, pData, ulDataLen);
  vSendCapacity(request.command, *pulSignatureLen);
  TOutputBuffer output;
  vSetOutput(request.response, output, pSignature, *pulSignatureLen);
  const EExchange exchange = execFunction(slot, request.command, request.response, false);
  if (bTooLargeForOneRequest(exchange, request.response.rv))
    return rvSignInParts(*this, hSession, pData, ulDataLen, pSignature, pulSignatureLen);
  const CK_RV rv = rvFinishOutput(*this, slot, request, output, pulSignatureLen);
  // The device's answer ends its operation, unless it found the buffer too
  // small and waits for a larger one. An answer that does not fit the call
  // was none to it.
  vNoteAnswer(*this, hSession, EOperation::Sign, output.bFits ? exchange : EExchange::Unanswered,
              request.response.rv == CKR_BUFFER_TOO_SMALL);
  return rv;
}

CK_RV CContext::C_SignUpdate(CK_SESSION_HANDLE hSession, CK_BYTE* pPart, CK_ULONG ulPartLen) {
  log(calder::LOG_TRACE, std::string("C_SignUpdate"));
  if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  if (pPart == nullptr) return CKR_ARGUMENTS_BAD;
  EExchange exchange;
  const CK_RV rv = rvSendUpdateSeries(*this, FN_SIGN_UPDATE, hSession, pPart, ulPartLen, &exchange);
  // A part the device took shows its operation running; a refused part ends
  // it. Without an answer the device may have done either.
  vNoteAnswer(*this, hSession, EOperation::Sign, exchange, rv == CKR_OK);
  return rv;
}

CK_RV CContext::C_SignFinal(CK_SESSION_HANDLE hSession, CK_BYTE* pSignature, CK_ULONG* pulSignatureLen) {
  log(calder::LOG_TRACE, std::string("C_SignFinal"));
  if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  if (pulSignatureLen == nullptr) return CKR_ARGUMENTS_BAD;
  // A length query must leave the operation running: answer it here, as
  // C_Sign does, instead of letting the device finish the signature.
  if (pSignature == nullptr) return rvSignatureSizeAnswer(hSession, pulSignatureLen);
  std::lock_guard<std::mutex> lock(s_internal_mutex);
  const TOperation operation = tOperation(hSession, EOperation::Sign);
  if (!operation.heldSignature.empty() && operation.heldFor == FN_SIGN_FINAL)
    return rvTakeHeldSignature(*this, hSession, operation.heldSignature, pSignature, pulSignatureLen);
  // The device ends its operation with the signature, fitting the buffer or
  // not; one that does not is kept for the call again.
  bool bHeld;
  return rvSignFinalKeeping(*this, hSession, FN_SIGN_FINAL, pSignature, pulSignatureLen, bHeld);
}

CK_RV CContext::C_Verify(CK_SESSION_HANDLE hSession, CK_BYTE* pData, CK_ULONG ulDataLen, CK_BYTE* pSignature,
                         CK_ULONG ulSignatureLen) {
  log(calder::LOG_TRACE, std::string("C_Verify"));
  if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  if ((pData == nullptr && ulDataLen != 0) || pSignature == nullptr) return CKR_ARGUMENTS_BAD;
  std::lock_guard<std::mutex> lock(s_internal_mutex);
  Request request(FN_VERIFY);
  int slot;
  if (setupSessionAndSlot(request.command, hSession, slot) != CKR_OK) return CKR_SESSION_HANDLE_INVALID;
  DataStruct data, signature;
  vSetEncodeBytes(request.command.data, data, pData, ulDataLen);
  vSetEncodeBytes(request.command.data2, signature, pSignature, ulSignatureLen);
  const EExchange exchange = execFunction(slot, request.command, request.response, true);
  if (bTooLargeForOneRequest(exchange, request.response.rv))
    return rvVerifyInParts(*this, hSession, pData, ulDataLen, pSignature, ulSignatureLen);
  vNoteAnswer(*this, hSession, EOperation::Verify, exchange, false);
  return request.response.rv;
}

CK_RV CContext::C_VerifyUpdate(CK_SESSION_HANDLE hSession, CK_BYTE* pPart, CK_ULONG ulPartLen) {
  log(calder::LOG_TRACE, std::string("C_VerifyUpdate"));
  if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  if (pPart == nullptr && ulPartLen != 0) return CKR_ARGUMENTS_BAD;
  EExchange exchange;
  const CK_RV rv = rvSendUpdateSeries(*this, FN_VERIFY_UPDATE, hSession, pPart, ulPartLen, &exchange);
  vNoteAnswer(*this, hSession, EOperation::Verify, exchange, rv == CKR_OK);
  return rv;
}

CK_RV CContext::C_VerifyFinal(CK_SESSION_HANDLE hSession, CK_BYTE* pSignature, CK_ULONG ulSignatureLen) {
  log(calder::LOG_TRACE, std::string("C_VerifyFinal"));
  if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  if (pSignature == nullptr && ulSignatureLen != 0) return CKR_ARGUMENTS_BAD;
  std::lock_guard<std::mutex> lock(s_internal_mutex);
  return rvVerifyFinalStep(*this, hSession, pSignature, ulSignatureLen);
}

CK_RV CContext::C_DigestInit(CK_SESSION_HANDLE hSession, CK_MECHANISM* pMechanism) {
  log(calder::LOG_TRACE, std::string("C_DigestInit"));
  if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  if (pMechanism == nullptr || bNullParameterWithLength(pMechanism)) return CKR_ARGUMENTS_BAD;
  std::lock_guard<std::mutex> lock(s_internal_mutex);
  Request request(FN_DIGEST_INIT);
  int slot;
  if (setupSessionAndSlot(request.command, hSession, slot) != CKR_OK) return CKR_SESSION_HANDLE_INVALID;
  const CK_RV rv = rvSetupRawMechanism(request.command, pMechanism, false);
  if (rv != CKR_OK) return rv;
  const EExchange exchange = eExchangeInit(*this, slot, hSession, EOperation::Digest, request);
  // A new operation has none of an earlier C_Digest's input.
  vNoteInit(*this, hSession, EOperation::Digest, exchange, request.response.rv, pMechanism->mechanism);
  return request.response.rv;
}

CK_RV CContext::C_DigestUpdate(CK_SESSION_HANDLE hSession, CK_BYTE* pPart, CK_ULONG ulPartLen) {
  log(calder::LOG_TRACE, std::string("C_DigestUpdate"));
  if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  if (pPart == nullptr) return CKR_ARGUMENTS_BAD;
  EExchange exchange;
  const CK_RV rv = rvSendUpdateSeries(*this, FN_DIGEST_UPDATE, hSession, pPart, ulPartLen, &exchange);
  vNoteAnswer(*this, hSession, EOperation::Digest, exchange, rv == CKR_OK);
  return rv;
}

CK_RV CContext::C_DigestKey(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hKey) {
  log(calder::LOG_TRACE, std::string("C_DigestKey"));
  if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  std::lock_guard<std::mutex> lock(s_internal_mutex);
  Request request(FN_DIGEST_KEY);
  int slot;
  if (setupSessionAndSlot(request.command, hSession, slot) != CKR_OK) return CKR_SESSION_HANDLE_INVALID;
  vSendKey(request.command, hKey);
  const EExchange exchange = execFunction(slot, request.command, request.response, true);
  vNoteAnswer(*this, hSession, EOperation::Digest, exchange, request.response.rv == CKR_OK);
  return request.response.rv;
}

CK_RV CContext::C_DigestFinal(CK_SESSION_HANDLE hSession, CK_BYTE* pDigest, CK_ULONG* pulDigestLen) {
  log(calder::LOG_TRACE, std::string("C_DigestFinal"));
  if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  // Without a length there is neither a capacity nor a place for the answer.
  if (pulDigestLen == nullptr) return CKR_ARGUMENTS_BAD;
  std::lock_guard<std::mutex> lock(s_internal_mutex);
  Request request(FN_DIGEST_FINAL);
  int slot;
  if (setupSessionAndSlot(request.command, hSession, slot) != CKR_OK) return CKR_SESSION_HANDLE_INVALID;
  if (pDigest == nullptr) {
    request.command.has_lengthOnly = true;
    request.command.lengthOnly = true;
  } else {
    vSendCapacity(request.command, *pulDigestLen);
  }
  TOutputBuffer output;
  vSetOutput(request.response, output, pDigest, *pulDigestLen);
  const EExchange exchange = execFunction(slot, request.command, request.response, false);
  const CK_RV rv = rvFinishOutput(*this, slot, request, output, pulDigestLen);
  // A length given, or a buffer too small, leaves the digest running.
  const bool bGoesOn = request.response.rv == CKR_BUFFER_TOO_SMALL || (request.response.rv == CKR_OK && !pDigest);
  vNoteAnswer(*this, hSession, EOperation::Digest, output.bFits ? exchange : EExchange::Unanswered, bGoesOn);
  return rv;
}

CK_RV CContext::C_Digest(CK_SESSION_HANDLE hSession, CK_BYTE* pData, CK_ULONG ulDataLen, CK_BYTE* pDigest,
                         CK_ULONG* pulDigestLen) {
  log(calder::LOG_TRACE, std::string("C_Digest"));
  if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  // Bad arguments are refused before anything reaches the device, so that
  // they never end the operation.
  if (pulDigestLen == nullptr || (pData == nullptr && ulDataLen != 0)) return CKR_ARGUMENTS_BAD;
  // Without a digest buffer this is a length query; the data is not sent
  // and the operation goes on.
  if (pDigest == nullptr) return C_DigestFinal(hSession, nullptr, pulDigestLen);
  // Where an earlier call sent the input and found the buffer too small, the
  // device's operation has it: sent again, it would be digested twice.
  if (pData != nullptr && !tOperation(hSession, EOperation::Digest).bInputSent) {
    const CK_RV rv = C_DigestUpdate(hSession, pData, ulDataLen);
    if (rv != CKR_OK) return rv;
  }
  const CK_RV rv = C_DigestFinal(hSession, pDigest, pulDigestLen);
  // The final step noted what became of the operation; this notes only
  // whether the device holds the input.
  TOperation operation = tOperation(hSession, EOperation::Digest);
  operation.bInputSent = rv == CKR_BUFFER_TOO_SMALL;
  vSetOperation(hSession, EOperation::Digest, operation);
  return rv;
}

CK_RV CContext::signUpdateIntl(CK_SESSION_HANDLE hSession, CK_BYTE* pPart, CK_ULONG ulPartLen) {
  return rvSendUpdate(*this, FN_SIGN_UPDATE, hSession, pPart, ulPartLen);
}

CK_RV CContext::verifyUpdateIntl(CK_SESSION_HANDLE hSession, CK_BYTE* pPart, CK_ULONG ulPartLen) {
  return rvSendUpdate(*this, FN_VERIFY_UPDATE, hSession, pPart, ulPartLen);
}

CK_RV CContext::digestUpdateIntl(CK_SESSION_HANDLE hSession, CK_BYTE* pPart, CK_ULONG ulPartLen) {
  return rvSendUpdate(*this, FN_DIGEST_UPDATE, hSession, pPart, ulPartLen);
}

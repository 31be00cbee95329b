#pragma once

// The requests behind the encryption, signing and digest calls, each made
// while the caller holds CContext::s_internal_mutex, and the module's record
// of the session's operation (CContext::TOperation) kept as the answers tell.

#include "context.h"

// Largest field 4 of one update request, so that each request fits the
// exchange buffer; whole blocks of every block cipher.
constexpr CK_ULONG kUpdateChunk = 2000;
// What C_Sign and C_SignFinal answer to a length query, and the longest
// signature there is to verify: no signature of the device is longer (nor
// any RSA block).
constexpr CK_ULONG kSignatureSizeAnswer = 512;

// Field 11, the capacity of the caller's output buffer.
void vSendCapacity(_pbCommand& command, CK_ULONG ulCapacity);

// What an exchange tells of the operation: a request that never left
// changed nothing; one without a fitting answer leaves it unknown; an answer
// ends it, unless bGoesOn (a part taken, a length given, a buffer too small).
void vNoteAnswer(CContext& context, CK_SESSION_HANDLE hSession, CContext::EOperation which,
                 CContext::EExchange exchange, bool bGoesOn);

// What an Init's exchange tells: a new operation with that mechanism runs,
// or may run; a refusal leaves whatever ran before.
void vNoteInit(CContext& context, CK_SESSION_HANDLE hSession, CContext::EOperation which,
               CContext::EExchange exchange, CK_RV rv, CK_MECHANISM_TYPE mechanism);

// The input in chunks, one update request each, stopping at the first
// refusal. An empty input is one empty update. pExchange learns how the last
// exchange ended (NotSent when none was made).
CK_RV rvSendUpdates(CContext& context, uint32_t function, CK_SESSION_HANDLE hSession, CK_BYTE* pPart,
                    CK_ULONG ulPartLen, CContext::EExchange* pExchange);

// One encryption or decryption request (single-part, update or final step)
// with the caller's output buffer, as C_Encrypt and its kin make it. An
// output that the mechanism rules out for the bytes passed does not fit the
// call. pExchange, where given, learns how the exchange ended (Unanswered
// also for an answer that did not fit).
CK_RV rvCryptStep(CContext& context, CK_SESSION_HANDLE hSession, uint32_t function, CK_BYTE* pIn, CK_ULONG ulInLen,
                  CK_BYTE* pOut, CK_ULONG* pulOutLen, CContext::EExchange* pExchange = nullptr);

// An update whose answer was lost may have given output that never came
// back (TOperation::bOutputLost): the operation can no longer give all of
// its output, and no later step of it may succeed. PKCS#11 has the failed
// update end it; rvEndAfterLostOutput ends it on the device as well and
// answers as for no operation.
bool bOutputLost(CContext& context, CK_SESSION_HANDLE hSession, uint32_t function);
CK_RV rvEndAfterLostOutput(CContext& context, CK_SESSION_HANDLE hSession, uint32_t function);

// The final steps of signing and verification, as C_SignFinal and
// C_VerifyFinal make them. A signature to verify that no request carries is
// CKR_SIGNATURE_LEN_RANGE and ends the operation.
CK_RV rvSignFinalStep(CContext& context, CK_SESSION_HANDLE hSession, CK_BYTE* pSignature, CK_ULONG* pulSignatureLen);
CK_RV rvVerifyFinalStep(CContext& context, CK_SESSION_HANDLE hSession, CK_BYTE* pSignature, CK_ULONG ulSignatureLen);
// Whether the final step of verification carries that signature in one
// request.
bool bVerifyFinalCarries(CContext& context, CK_SESSION_HANDLE hSession, CK_BYTE* pSignature, CK_ULONG ulSignatureLen);

// Ends the operation that a failed call leaves running, or may leave, on the
// device, where PKCS#11 has the call end it, or that a lost answer may have
// left running there (operation_init.h). The device knows no cancel: the
// request `function` (the single-part call without data, or the final step)
// completes the operation, and its answer is dropped.
void vEndOperation(CContext& context, CK_SESSION_HANDLE hSession, CContext::EOperation which, uint32_t function);

#pragma once

// Inputs that one request, or its answer, cannot carry (the exchange buffer
// holds 2048 bytes). Single-part calls (C_Sign, C_Verify, C_Encrypt, C_Decrypt): Where the operation's mechanism has a
// multi-part form on the device, the input goes out as updates and a final
// step, the output straight into the caller's buffer, each piece small
// enough for its request and for its answer; otherwise it is out of range.
// A signature to verify that no request carries is of the wrong length for
// any mechanism. Either way the call ends its operation, on the device too, as
// PKCS#11 has it, unless it answers a length query or finds the buffer too
// small. The caller holds CContext::s_internal_mutex.

#include "context.h"

CK_RV rvSignInParts(CContext& context, CK_SESSION_HANDLE hSession, CK_BYTE* pData, CK_ULONG ulDataLen,
                    CK_BYTE* pSignature, CK_ULONG* pulSignatureLen);
CK_RV rvVerifyInParts(CContext& context, CK_SESSION_HANDLE hSession, CK_BYTE* pData, CK_ULONG ulDataLen,
                      CK_BYTE* pSignature, CK_ULONG ulSignatureLen);
CK_RV rvCryptInParts(CContext& context, CK_SESSION_HANDLE hSession, bool bEncrypt, CK_BYTE* pIn, CK_ULONG ulInLen,
                     CK_BYTE* pOut, CK_ULONG* pulOutLen);

// A part of C_EncryptUpdate or C_DecryptUpdate goes out as several update
// requests where the mechanism has parts, their output straight into the
// caller's buffer; the length query and a buffer too small are answered
// from what the operation can give, without the input. A failure part-way
// ends the operation, on the device too.
CK_RV rvCryptUpdateInParts(CContext& context, CK_SESSION_HANDLE hSession, bool bEncrypt, CK_BYTE* pIn,
                           CK_ULONG ulInLen, CK_BYTE* pOut, CK_ULONG* pulOutLen);

// Whether the answer to one request of this encryption or decryption step
// (function) could carry more output than an answer has room for
// (kAnswerOutputRoom), although the request carries the input: a padded
// ciphertext is longer than its plaintext, and an update gives out what the
// device held back before it too. Such an input goes in parts as well
// (rvCryptInParts, rvCryptUpdateInParts). Only for the mechanisms with parts.
bool bCryptAnswerMayOutgrow(CContext& context, CK_SESSION_HANDLE hSession, uint32_t function, const CK_BYTE* pIn,
                            CK_ULONG ulInLen, const CK_BYTE* pOut, CK_ULONG ulOutLen);

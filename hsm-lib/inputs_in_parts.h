#pragma once

// Inputs that one request cannot carry (the exchange buffer holds 2048
// bytes). Single-part calls (C_Sign, C_Verify, C_Encrypt, C_Decrypt): Where the operation's mechanism has a
// multi-part form on the device, the input goes out as updates and a final
// step, the output straight into the caller's buffer; otherwise it is out of
// range. Either way the call ends its operation, on the device too, as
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

// C_Sign after rvSignInParts found the caller's buffer too small: the
// signature it holds (TOperation::heldSignature), given once it fits.
CK_RV rvTakeHeldSignature(CContext& context, CK_SESSION_HANDLE hSession, const std::vector<CK_BYTE>& signature,
                          CK_BYTE* pSignature, CK_ULONG* pulSignatureLen);

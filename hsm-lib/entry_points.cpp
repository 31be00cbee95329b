// The exported PKCS#11 entry points and the function list. Each entry is a
// one-line forwarder to the context method of the same name, guarded so that
// no exception leaves the module; the refusals answer without looking at
// anything.
#include "context.h"
#include "function_list.h"
#include "guarded_call.h"

// C linkage keeps the exported names unmangled, so a loader can find them by their plain PKCS#11
// names, and gives the functions the linkage that C callers expect of the pointers in
// g_functionList.
#define EXPORT extern "C" VEXOR_EXPORT

// The whole call chain sits inside the lambda, so an exception raised at any point of it, even
// before the method is entered, reaches guarded and not the C caller. Capturing by reference is
// enough because the call finishes before this function returns; the same holds for the forwarders
// below.
EXPORT CK_RV C_Initialize(void* pInitArgs) {
  return guarded([&] { return CContext::i()->C_Initialize(pInitArgs); });
}
EXPORT CK_RV C_Finalize(void* pReserved) {
  return guarded([&] { return CContext::i()->C_Finalize(pReserved); });
}
EXPORT CK_RV C_GetInfo(CK_INFO* pInfo) {
  return guarded([&] { return CContext::i()->C_GetInfo(pInfo); });
}
// A program that loads the module at run time usually looks up this one name and reaches the other
// functions through the table it gets, so this export has to stay even if others were hidden.
EXPORT CK_RV C_GetFunctionList(CK_FUNCTION_LIST** ppFunctionList) {
  return guarded([&] { return CContext::i()->C_GetFunctionList(ppFunctionList); });
}
EXPORT CK_RV C_GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID* pSlotList, CK_ULONG* pulCount) {
  return guarded([&] { return CContext::i()->C_GetSlotList(tokenPresent, pSlotList, pulCount); });
}
EXPORT CK_RV C_GetSlotInfo(CK_SLOT_ID slotID, CK_SLOT_INFO* pInfo) {
  return guarded([&] { return CContext::i()->C_GetSlotInfo(slotID, pInfo); });
}
EXPORT CK_RV C_GetTokenInfo(CK_SLOT_ID slotID, CK_TOKEN_INFO* pInfo) {
  return guarded([&] { return CContext::i()->C_GetTokenInfo(slotID, pInfo); });
}
EXPORT CK_RV C_GetMechanismList(CK_SLOT_ID slotID, CK_MECHANISM_TYPE* pMechanismList, CK_ULONG* pulCount) {
  return guarded([&] { return CContext::i()->C_GetMechanismList(slotID, pMechanismList, pulCount); });
}
EXPORT CK_RV C_GetMechanismInfo(CK_SLOT_ID slotID, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO* pInfo) {
  return guarded([&] { return CContext::i()->C_GetMechanismInfo(slotID, type, pInfo); });
}
// pLabel comes without a length because PKCS#11 fixes the label at 32 blank-padded bytes; it is
// not a terminated string and must not be measured as one.
EXPORT CK_RV C_InitToken(CK_SLOT_ID slotID, CK_UTF8CHAR* pPin, CK_ULONG ulPinLen, CK_UTF8CHAR* pLabel) {
  return guarded([&] { return CContext::i()->C_InitToken(slotID, pPin, ulPinLen, pLabel); });
}
EXPORT CK_RV C_InitPIN(CK_SESSION_HANDLE hSession, CK_UTF8CHAR* pPin, CK_ULONG ulPinLen) {
  return guarded([&] { return CContext::i()->C_InitPIN(hSession, pPin, ulPinLen); });
}
// Both PINs are pointer and length pairs of the same types, so swapping old and new would still
// compile. Neither is terminated; the lengths alone bound them.
EXPORT CK_RV C_SetPIN(CK_SESSION_HANDLE hSession, CK_UTF8CHAR* pOldPin, CK_ULONG ulOldLen, CK_UTF8CHAR* pNewPin,
                      CK_ULONG ulNewLen) {
  return guarded([&] { return CContext::i()->C_SetPIN(hSession, pOldPin, ulOldLen, pNewPin, ulNewLen); });
}
EXPORT CK_RV C_OpenSession(CK_SLOT_ID slotID, CK_FLAGS flags, void* pApplication, CK_NOTIFY Notify,
                           CK_SESSION_HANDLE* phSession) {
  return guarded([&] { return CContext::i()->C_OpenSession(slotID, flags, pApplication, Notify, phSession); });
}
EXPORT CK_RV C_CloseSession(CK_SESSION_HANDLE hSession) {
  return guarded([&] { return CContext::i()->C_CloseSession(hSession); });
}
EXPORT CK_RV C_CloseAllSessions(CK_SLOT_ID slotID) {
  return guarded([&] { return CContext::i()->C_CloseAllSessions(slotID); });
}
EXPORT CK_RV C_GetSessionInfo(CK_SESSION_HANDLE hSession, CK_SESSION_INFO* pInfo) {
  return guarded([&] { return CContext::i()->C_GetSessionInfo(hSession, pInfo); });
}
EXPORT CK_RV C_Login(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR* pPin, CK_ULONG ulPinLen) {
  return guarded([&] { return CContext::i()->C_Login(hSession, userType, pPin, ulPinLen); });
}
EXPORT CK_RV C_Logout(CK_SESSION_HANDLE hSession) {
  return guarded([&] { return CContext::i()->C_Logout(hSession); });
}
EXPORT CK_RV C_CreateObject(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount,
                            CK_OBJECT_HANDLE* phObject) {
  return guarded([&] { return CContext::i()->C_CreateObject(hSession, pTemplate, ulCount, phObject); });
}
EXPORT CK_RV C_CopyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE* pTemplate,
                          CK_ULONG ulCount, CK_OBJECT_HANDLE* phNewObject) {
  return guarded([&] { return CContext::i()->C_CopyObject(hSession, hObject, pTemplate, ulCount, phNewObject); });
}
EXPORT CK_RV C_DestroyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject) {
  return guarded([&] { return CContext::i()->C_DestroyObject(hSession, hObject); });
}
EXPORT CK_RV C_GetObjectSize(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ULONG* pulSize) {
  return guarded([&] { return CContext::i()->C_GetObjectSize(hSession, hObject, pulSize); });
}
// The template is both input and output: results go back through the caller's own array, so it has
// to be passed on as it is and not as a copy.
EXPORT CK_RV C_GetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE* pTemplate,
                                 CK_ULONG ulCount) {
  return guarded([&] { return CContext::i()->C_GetAttributeValue(hSession, hObject, pTemplate, ulCount); });
}
EXPORT CK_RV C_SetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE* pTemplate,
                                 CK_ULONG ulCount) {
  return guarded([&] { return CContext::i()->C_SetAttributeValue(hSession, hObject, pTemplate, ulCount); });
}
EXPORT CK_RV C_FindObjectsInit(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount) {
  return guarded([&] { return CContext::i()->C_FindObjectsInit(hSession, pTemplate, ulCount); });
}
EXPORT CK_RV C_FindObjects(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE* phObject, CK_ULONG ulMaxObjectCount,
                           CK_ULONG* pulObjectCount) {
  return guarded([&] { return CContext::i()->C_FindObjects(hSession, phObject, ulMaxObjectCount, pulObjectCount); });
}
EXPORT CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE hSession) {
  return guarded([&] { return CContext::i()->C_FindObjectsFinal(hSession); });
}
// The context refuses a null mechanism, or a null parameter with a non-zero length, before it
// takes the lock or contacts the device. The operation that this starts lives in the device
// session.
EXPORT CK_RV C_EncryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM* pMechanism, CK_OBJECT_HANDLE hKey) {
  return guarded([&] { return CContext::i()->C_EncryptInit(hSession, pMechanism, hKey); });
}
// The value behind pulEncryptedDataLen is read as the capacity even when pEncryptedData is null,
// so the caller must set it in both cases. A null output buffer turns the request into a
// length-only one, which still goes to the device.
EXPORT CK_RV C_Encrypt(CK_SESSION_HANDLE hSession, CK_BYTE* pData, CK_ULONG ulDataLen, CK_BYTE* pEncryptedData,
                       CK_ULONG* pulEncryptedDataLen) {
  return guarded(
      [&] { return CContext::i()->C_Encrypt(hSession, pData, ulDataLen, pEncryptedData, pulEncryptedDataLen); });
}
// The part travels in a single request whatever its length; splitting into chunks of 2000 bytes
// applies to sign, verify and digest updates. An empty output is accepted here as a normal result.
EXPORT CK_RV C_EncryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE* pPart, CK_ULONG ulPartLen, CK_BYTE* pEncryptedPart,
                             CK_ULONG* pulEncryptedPartLen) {
  return guarded(
      [&] { return CContext::i()->C_EncryptUpdate(hSession, pPart, ulPartLen, pEncryptedPart, pulEncryptedPartLen); });
}
// Takes the same path as C_EncryptUpdate but with no input, so the request carries no data field
// at all, which differs from sending an empty one.
EXPORT CK_RV C_EncryptFinal(CK_SESSION_HANDLE hSession, CK_BYTE* pLastEncryptedPart,
                            CK_ULONG* pulLastEncryptedPartLen) {
  return guarded([&] { return CContext::i()->C_EncryptFinal(hSession, pLastEncryptedPart, pulLastEncryptedPartLen); });
}
EXPORT CK_RV C_DecryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM* pMechanism, CK_OBJECT_HANDLE hKey) {
  return guarded([&] { return CContext::i()->C_DecryptInit(hSession, pMechanism, hKey); });
}
// Differs from C_Encrypt in the function code alone. With a null pEncryptedData the data field is
// left out and ulEncryptedDataLen is ignored.
EXPORT CK_RV C_Decrypt(CK_SESSION_HANDLE hSession, CK_BYTE* pEncryptedData, CK_ULONG ulEncryptedDataLen, CK_BYTE* pData,
                       CK_ULONG* pulDataLen) {
  return guarded(
      [&] { return CContext::i()->C_Decrypt(hSession, pEncryptedData, ulEncryptedDataLen, pData, pulDataLen); });
}
EXPORT CK_RV C_DecryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE* pEncryptedPart, CK_ULONG ulEncryptedPartLen,
                             CK_BYTE* pPart, CK_ULONG* pulPartLen) {
  return guarded(
      [&] { return CContext::i()->C_DecryptUpdate(hSession, pEncryptedPart, ulEncryptedPartLen, pPart, pulPartLen); });
}
EXPORT CK_RV C_DecryptFinal(CK_SESSION_HANDLE hSession, CK_BYTE* pLastPart, CK_ULONG* pulLastPartLen) {
  return guarded([&] { return CContext::i()->C_DecryptFinal(hSession, pLastPart, pulLastPartLen); });
}
// No key is involved, and the mechanism goes out in its raw form, not in the structured form that
// the cipher operations use.
EXPORT CK_RV C_DigestInit(CK_SESSION_HANDLE hSession, CK_MECHANISM* pMechanism) {
  return guarded([&] { return CContext::i()->C_DigestInit(hSession, pMechanism); });
}
// Built from C_DigestUpdate and C_DigestFinal, each of which takes the context's std::mutex. That
// mutex is not recursive, so the combined method must not hold it around them. For 4500 bytes the
// device sees updates of 2000, 2000 and 500 bytes and then the final request; a refused update
// means that no final is sent.
EXPORT CK_RV C_Digest(CK_SESSION_HANDLE hSession, CK_BYTE* pData, CK_ULONG ulDataLen, CK_BYTE* pDigest,
                      CK_ULONG* pulDigestLen) {
  return guarded([&] { return CContext::i()->C_Digest(hSession, pData, ulDataLen, pDigest, pulDigestLen); });
}
// A null pPart is refused even with length 0, while a non-null pPart with length 0 sends one empty
// update.
EXPORT CK_RV C_DigestUpdate(CK_SESSION_HANDLE hSession, CK_BYTE* pPart, CK_ULONG ulPartLen) {
  return guarded([&] { return CContext::i()->C_DigestUpdate(hSession, pPart, ulPartLen); });
}
// Sends only the key's handle, cut to 32 bits for the request; the key's value never passes
// through this call.
EXPORT CK_RV C_DigestKey(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hKey) {
  return guarded([&] { return CContext::i()->C_DigestKey(hSession, hKey); });
}
// With a null pDigest the request asks for the length only and carries no capacity, though
// pulDigestLen itself must still be valid.
EXPORT CK_RV C_DigestFinal(CK_SESSION_HANDLE hSession, CK_BYTE* pDigest, CK_ULONG* pulDigestLen) {
  return guarded([&] { return CContext::i()->C_DigestFinal(hSession, pDigest, pulDigestLen); });
}
// Success marks the session as signing, and a lost answer marks its state as unknown. The length
// queries of C_Sign and C_SignFinal depend on that mark.
EXPORT CK_RV C_SignInit(CK_SESSION_HANDLE hSession, CK_MECHANISM* pMechanism, CK_OBJECT_HANDLE hKey) {
  return guarded([&] { return CContext::i()->C_SignInit(hSession, pMechanism, hKey); });
}
// A null pSignature is answered with 512 without asking the device, as long as the session is not
// known to be idle. That is an upper bound for allocating, not the signature's real length. If the
// device finds the buffer too small, the operation stays open for another try.
EXPORT CK_RV C_Sign(CK_SESSION_HANDLE hSession, CK_BYTE* pData, CK_ULONG ulDataLen, CK_BYTE* pSignature,
                    CK_ULONG* pulSignatureLen) {
  return guarded([&] { return CContext::i()->C_Sign(hSession, pData, ulDataLen, pSignature, pulSignatureLen); });
}
// Long parts go out in chunks until the first refusal. A refused chunk marks the signing as ended,
// so a length query after it gets CKR_OPERATION_NOT_INITIALIZED.
EXPORT CK_RV C_SignUpdate(CK_SESSION_HANDLE hSession, CK_BYTE* pPart, CK_ULONG ulPartLen) {
  return guarded([&] { return CContext::i()->C_SignUpdate(hSession, pPart, ulPartLen); });
}
EXPORT CK_RV C_SignFinal(CK_SESSION_HANDLE hSession, CK_BYTE* pSignature, CK_ULONG* pulSignatureLen) {
  return guarded([&] { return CContext::i()->C_SignFinal(hSession, pSignature, pulSignatureLen); });
}
// Shares its body with C_SignInit but leaves the session's signing state alone, since verification
// has no length query to answer.
EXPORT CK_RV C_VerifyInit(CK_SESSION_HANDLE hSession, CK_MECHANISM* pMechanism, CK_OBJECT_HANDLE hKey) {
  return guarded([&] { return CContext::i()->C_VerifyInit(hSession, pMechanism, hKey); });
}
// Data and signature travel in two separate fields of one request, and the device's return code is
// the verdict. The signature length is passed by value because nothing is written back.
EXPORT CK_RV C_Verify(CK_SESSION_HANDLE hSession, CK_BYTE* pData, CK_ULONG ulDataLen, CK_BYTE* pSignature,
                      CK_ULONG ulSignatureLen) {
  return guarded([&] { return CContext::i()->C_Verify(hSession, pData, ulDataLen, pSignature, ulSignatureLen); });
}
// Unlike C_SignUpdate and C_DigestUpdate, this accepts a null part when its length is 0 and sends
// it as one empty update.
EXPORT CK_RV C_VerifyUpdate(CK_SESSION_HANDLE hSession, CK_BYTE* pPart, CK_ULONG ulPartLen) {
  return guarded([&] { return CContext::i()->C_VerifyUpdate(hSession, pPart, ulPartLen); });
}
// The signature takes the request field that holds the data in C_Verify, because the data has
// already gone out in the updates.
EXPORT CK_RV C_VerifyFinal(CK_SESSION_HANDLE hSession, CK_BYTE* pSignature, CK_ULONG ulSignatureLen) {
  return guarded([&] { return CContext::i()->C_VerifyFinal(hSession, pSignature, ulSignatureLen); });
}
EXPORT CK_RV C_GenerateKey(CK_SESSION_HANDLE hSession, CK_MECHANISM* pMechanism, CK_ATTRIBUTE* pTemplate,
                           CK_ULONG ulCount, CK_OBJECT_HANDLE* phKey) {
  return guarded([&] { return CContext::i()->C_GenerateKey(hSession, pMechanism, pTemplate, ulCount, phKey); });
}
// The public and private arguments have the same types, so a swapped pair compiles silently; keep
// public before private in both the templates and the handles.
EXPORT CK_RV C_GenerateKeyPair(CK_SESSION_HANDLE hSession, CK_MECHANISM* pMechanism, CK_ATTRIBUTE* pPublicKeyTemplate,
                               CK_ULONG ulPublicKeyAttributeCount, CK_ATTRIBUTE* pPrivateKeyTemplate,
                               CK_ULONG ulPrivateKeyAttributeCount, CK_OBJECT_HANDLE* phPublicKey,
                               CK_OBJECT_HANDLE* phPrivateKey) {
  return guarded([&] {
    return CContext::i()->C_GenerateKeyPair(hSession, pMechanism, pPublicKeyTemplate, ulPublicKeyAttributeCount,
                                            pPrivateKeyTemplate, ulPrivateKeyAttributeCount, phPublicKey, phPrivateKey);
  });
}
// The wrapping key comes before the key to be wrapped. Both are plain handles, so the compiler
// would not notice an exchange.
EXPORT CK_RV C_WrapKey(CK_SESSION_HANDLE hSession, CK_MECHANISM* pMechanism, CK_OBJECT_HANDLE hWrappingKey,
                       CK_OBJECT_HANDLE hKey, CK_BYTE* pWrappedKey, CK_ULONG* pulWrappedKeyLen) {
  return guarded([&] {
    return CContext::i()->C_WrapKey(hSession, pMechanism, hWrappingKey, hKey, pWrappedKey, pulWrappedKeyLen);
  });
}
EXPORT CK_RV C_UnwrapKey(CK_SESSION_HANDLE hSession, CK_MECHANISM* pMechanism, CK_OBJECT_HANDLE hUnwrappingKey,
                         CK_BYTE* pWrappedKey, CK_ULONG ulWrappedKeyLen, CK_ATTRIBUTE* pTemplate,
                         CK_ULONG ulAttributeCount, CK_OBJECT_HANDLE* phKey) {
  return guarded([&] {
    return CContext::i()->C_UnwrapKey(hSession, pMechanism, hUnwrappingKey, pWrappedKey, ulWrappedKeyLen, pTemplate,
                                      ulAttributeCount, phKey);
  });
}
EXPORT CK_RV C_DeriveKey(CK_SESSION_HANDLE hSession, CK_MECHANISM* pMechanism, CK_OBJECT_HANDLE hBaseKey,
                         CK_ATTRIBUTE* pTemplate, CK_ULONG ulAttributeCount, CK_OBJECT_HANDLE* phKey) {
  return guarded(
      [&] { return CContext::i()->C_DeriveKey(hSession, pMechanism, hBaseKey, pTemplate, ulAttributeCount, phKey); });
}
EXPORT CK_RV C_SeedRandom(CK_SESSION_HANDLE hSession, CK_BYTE* pSeed, CK_ULONG ulSeedLen) {
  return guarded([&] { return CContext::i()->C_SeedRandom(hSession, pSeed, ulSeedLen); });
}
EXPORT CK_RV C_GenerateRandom(CK_SESSION_HANDLE hSession, CK_BYTE* pRandomData, CK_ULONG ulRandomLen) {
  return guarded([&] { return CContext::i()->C_GenerateRandom(hSession, pRandomData, ulRandomLen); });
}

// Functions the devices do not offer.
EXPORT CK_RV C_GetOperationState(CK_SESSION_HANDLE, CK_BYTE*, CK_ULONG*) { return CKR_FUNCTION_NOT_SUPPORTED; }
// The refusals leave their parameters unnamed and never reach the context, so they answer the same
// before C_Initialize as after it, and need no guard.
EXPORT CK_RV C_SetOperationState(CK_SESSION_HANDLE, CK_BYTE*, CK_ULONG, CK_OBJECT_HANDLE, CK_OBJECT_HANDLE) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}
EXPORT CK_RV C_SignRecoverInit(CK_SESSION_HANDLE, CK_MECHANISM*, CK_OBJECT_HANDLE) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}
EXPORT CK_RV C_SignRecover(CK_SESSION_HANDLE, CK_BYTE*, CK_ULONG, CK_BYTE*, CK_ULONG*) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}
EXPORT CK_RV C_VerifyRecoverInit(CK_SESSION_HANDLE, CK_MECHANISM*, CK_OBJECT_HANDLE) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}
EXPORT CK_RV C_VerifyRecover(CK_SESSION_HANDLE, CK_BYTE*, CK_ULONG, CK_BYTE*, CK_ULONG*) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}
EXPORT CK_RV C_DigestEncryptUpdate(CK_SESSION_HANDLE, CK_BYTE*, CK_ULONG, CK_BYTE*, CK_ULONG*) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}
EXPORT CK_RV C_DecryptDigestUpdate(CK_SESSION_HANDLE, CK_BYTE*, CK_ULONG, CK_BYTE*, CK_ULONG*) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}
EXPORT CK_RV C_SignEncryptUpdate(CK_SESSION_HANDLE, CK_BYTE*, CK_ULONG, CK_BYTE*, CK_ULONG*) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}
EXPORT CK_RV C_DecryptVerifyUpdate(CK_SESSION_HANDLE, CK_BYTE*, CK_ULONG, CK_BYTE*, CK_ULONG*) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}
// PKCS#11 keeps this function and C_CancelFunction as leftovers of parallel sessions and gives
// them this return code of their own.
EXPORT CK_RV C_GetFunctionStatus(CK_SESSION_HANDLE) { return CKR_FUNCTION_NOT_PARALLEL; }
EXPORT CK_RV C_CancelFunction(CK_SESSION_HANDLE) { return CKR_FUNCTION_NOT_PARALLEL; }
// Unlike the refusals above, this one asks the context whether the module is initialized, and that
// call is why it is guarded.
EXPORT CK_RV C_WaitForSlotEvent(CK_FLAGS, CK_SLOT_ID*, void*) {
  return guarded(
      [&] { return CContext::i()->isInitialized() ? CKR_FUNCTION_NOT_SUPPORTED : CKR_CRYPTOKI_NOT_INITIALIZED; });
}

// The entries are matched to the structure's members by position, so the order must follow
// CK_FUNCTION_LIST: the two operation state functions, for example, stand before C_Login. A
// misplaced entry with another signature fails to compile, but swapping C_Encrypt and C_Decrypt,
// whose signatures are equal, would go unnoticed. The refused functions are listed too, since
// callers may call through any pointer without testing it for null.
CK_FUNCTION_LIST g_functionList = {
    {2, 40},
    C_Initialize,
    C_Finalize,
    C_GetInfo,
    C_GetFunctionList,
    C_GetSlotList,
    C_GetSlotInfo,
    C_GetTokenInfo,
    C_GetMechanismList,
    C_GetMechanismInfo,
    C_InitToken,
    C_InitPIN,
    C_SetPIN,
    C_OpenSession,
    C_CloseSession,
    C_CloseAllSessions,
    C_GetSessionInfo,
    C_GetOperationState,
    C_SetOperationState,
    C_Login,
    C_Logout,
    C_CreateObject,
    C_CopyObject,
    C_DestroyObject,
    C_GetObjectSize,
    C_GetAttributeValue,
    C_SetAttributeValue,
    C_FindObjectsInit,
    C_FindObjects,
    C_FindObjectsFinal,
    C_EncryptInit,
    C_Encrypt,
    C_EncryptUpdate,
    C_EncryptFinal,
    C_DecryptInit,
    C_Decrypt,
    C_DecryptUpdate,
    C_DecryptFinal,
    C_DigestInit,
    C_Digest,
    C_DigestUpdate,
    C_DigestKey,
    C_DigestFinal,
    C_SignInit,
    C_Sign,
    C_SignUpdate,
    C_SignFinal,
    C_SignRecoverInit,
    C_SignRecover,
    C_VerifyInit,
    C_Verify,
    C_VerifyUpdate,
    C_VerifyFinal,
    C_VerifyRecoverInit,
    C_VerifyRecover,
    C_DigestEncryptUpdate,
    C_DecryptDigestUpdate,
    C_SignEncryptUpdate,
    C_DecryptVerifyUpdate,
    C_GenerateKey,
    C_GenerateKeyPair,
    C_WrapKey,
    C_UnwrapKey,
    C_DeriveKey,
    C_SeedRandom,
    C_GenerateRandom,
    C_GetFunctionStatus,
    C_CancelFunction,
    C_WaitForSlotEvent,
};

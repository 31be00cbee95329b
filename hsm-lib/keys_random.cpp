// Key generation, wrapping, unwrapping and derivation, and random numbers.
// Keys are made on the device; random numbers come from it.
#include "context.h"
#include "exchange_locks.h"
#include "mechanism_parameter.h"
#include "output_buffer.h"
#include "request.h"
#include "request_fields.h"

namespace {

// Largest count of one random request, so that each answer fits the
// exchange buffer.
constexpr CK_ULONG kRandomChunk = 1024;

// One random request for ulLength bytes into pBuffer; the caller holds the
// lock where it has to. Fewer bytes than asked are a failure: the caller's
// buffer would hold bytes that are not random.
CK_RV rvRandomChunk(CContext& context, CK_SESSION_HANDLE hSession, CK_BYTE* pBuffer, CK_ULONG ulLength) {
  Request request(FN_GENERATE_RANDOM);
  int slot;
  // Every failure of the setup comes back as CKR_SESSION_HANDLE_INVALID. On success it has filled
  // in slot, which the exchange and the error paths below need.
  if (context.setupSessionAndSlot(request.command, hSession, slot) != CKR_OK) return CKR_SESSION_HANDLE_INVALID;
  request.command.has_outLen = true;
  request.command.outLen = static_cast<uint32_t>(ulLength);
  TOutputBuffer random;
  // The output is tied to the response before the exchange, because bReceived and ref.length are
  // read from it afterwards to tell what the device really delivered.
  vSetOutput(request.response, random, pBuffer, ulLength);
  context.execFunction(slot, request.command, request.response, false);
  // The device's own error goes first, so that an answer without data is reported as lacking only
  // when the device claimed success.
  if (request.response.rv != CKR_OK) return request.response.rv;
  if (!random.bReceived) return rvAnswerLacks(context, slot, request.command, "the random data");
  const uint32_t received = random.ref.length;
  // Any count other than the one asked for is refused, not just a shorter one: 1000 bytes for a
  // request of 1024 gives CKR_FUNCTION_FAILED, and the caller must not use what the buffer holds.
  if (received != ulLength) {
    context.log(calder::LOG_ERROR, "random data short: %u of %lu bytes", received, ulLength);
    context.vAnswerDoesNotFit(slot);
    return CKR_FUNCTION_FAILED;
  }
  return CKR_OK;
}

}  // namespace

// Checks the arguments before taking the lock, then fills one request with session, mechanism and
// template, and lets rvTakeNewHandle turn the answer into *phKey. A null template is refused here
// even with a count of 0, unlike in C_UnwrapKey and C_DeriveKey.
CK_RV CContext::C_GenerateKey(CK_SESSION_HANDLE hSession, CK_MECHANISM* pMechanism, CK_ATTRIBUTE* pTemplate,
                              CK_ULONG ulCount, CK_OBJECT_HANDLE* phKey) {
  if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  if (pMechanism == nullptr || pTemplate == nullptr || phKey == nullptr || !bValuesPresent(pTemplate, ulCount))
    return CKR_ARGUMENTS_BAD;
  // Held until the return, so that building the request, the exchange and reading the answer form
  // one unit against other calls.
  std::lock_guard<std::mutex> lock(s_internal_mutex);
  Request request(FN_GENERATE_KEY);
  int slot;
  if (setupSessionAndSlot(request.command, hSession, slot) != CKR_OK) return CKR_SESSION_HANDLE_INVALID;
  // With false the parameter travels without parameterLen; wrapping and unwrapping pass true. The
  // request relies on the mechanism until the exchange is over, which the caller's own structure
  // satisfies.
  const CK_RV rv = rvSetupRawMechanism(request.command, pMechanism, false);
  if (rv != CKR_OK) return rv;
  TemplateStruct tmpl = templateOf(pTemplate, ulCount);
  vSendTemplate(request.command.attributes, tmpl);
  // A key generation may take the device long (domain parameters above all):
  // it waits the key generation timeout, as a key pair does.
  execFunction(slot, request.command, request.response, true, m_keyTimeout);
  return rvTakeNewHandle(*this, slot, request, phKey);
}

// Makes both keys in a single exchange. The public side uses attributes and handle, the private
// side attributes2 and handle2; the pairing has to stay the same in request and answer, or the
// caller gets the two handles swapped.
CK_RV CContext::C_GenerateKeyPair(CK_SESSION_HANDLE hSession, CK_MECHANISM* pMechanism,
                                  CK_ATTRIBUTE* pPublicKeyTemplate, CK_ULONG ulPublicKeyAttributeCount,
                                  CK_ATTRIBUTE* pPrivateKeyTemplate, CK_ULONG ulPrivateKeyAttributeCount,
                                  CK_OBJECT_HANDLE* phPublicKey, CK_OBJECT_HANDLE* phPrivateKey) {
  log(calder::LOG_TRACE, std::string("C_GenerateKeyPair"));
  if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  if (pPrivateKeyTemplate == nullptr || pPublicKeyTemplate == nullptr || pMechanism == nullptr ||
      phPublicKey == nullptr || phPrivateKey == nullptr ||
      !bValuesPresent(pPublicKeyTemplate, ulPublicKeyAttributeCount) ||
      !bValuesPresent(pPrivateKeyTemplate, ulPrivateKeyAttributeCount))
    return CKR_ARGUMENTS_BAD;
  std::lock_guard<std::mutex> lock(s_internal_mutex);
  Request request(FN_GENERATE_KEY_PAIR);
  int slot;
  if (setupSessionAndSlot(request.command, hSession, slot) != CKR_OK) return CKR_SESSION_HANDLE_INVALID;
  const CK_RV rv = rvSetupRawMechanism(request.command, pMechanism, false);
  if (rv != CKR_OK) return rv;
  TemplateStruct publicTemplate = templateOf(pPublicKeyTemplate, ulPublicKeyAttributeCount);
  TemplateStruct privateTemplate = templateOf(pPrivateKeyTemplate, ulPrivateKeyAttributeCount);
  vSendTemplate(request.command.attributes, publicTemplate);
  vSendTemplate(request.command.attributes2, privateTemplate);

  // Key pairs take the device long: this exchange waits the key generation
  // timeout, as C_GenerateKey's does; every other waits the ordinary one.
  execFunction(slot, request.command, request.response, true, m_keyTimeout);

  const pbResponse& response = request.response;
  // Handles are stored before rv is looked at, so the caller's variables may change even when the
  // call returns an error.
  if (response.has_handle) *phPublicKey = response.handle;
  if (response.has_handle2) *phPrivateKey = response.handle2;
  if (response.rv != CKR_OK) return response.rv;
  // Success needs both handles. If the answer brings handle 17 but no handle2, *phPublicKey
  // already holds 17 from above; both are reset, so that the caller is not left with half a pair
  // that looks usable.
  if (!response.has_handle || !response.has_handle2) {
    *phPublicKey = CK_INVALID_HANDLE;
    *phPrivateKey = CK_INVALID_HANDLE;
    return rvAnswerLacks(*this, slot, request.command, "both keys' handles");
  }
  return CKR_OK;
}

// Serves both the wrapping and the length query: a null pWrappedKey is let through, the request
// goes to the device either way, and rvFinishOutput settles the result and *pulWrappedKeyLen from
// the answer.
CK_RV CContext::C_WrapKey(CK_SESSION_HANDLE hSession, CK_MECHANISM* pMechanism, CK_OBJECT_HANDLE hWrappingKey,
                          CK_OBJECT_HANDLE hKey, CK_BYTE* pWrappedKey, CK_ULONG* pulWrappedKeyLen) {
  if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  // A null parameter with a length is an error here, whereas C_UnwrapKey clears the length and
  // goes on.
  if (pMechanism == nullptr || pulWrappedKeyLen == nullptr ||
      (pMechanism->pParameter == nullptr && pMechanism->ulParameterLen != 0))
    return CKR_ARGUMENTS_BAD;
  // A real buffer of length zero is answered without lock or exchange; only a null pointer counts
  // as a length query.
  if (pWrappedKey != nullptr && *pulWrappedKeyLen == 0) return CKR_BUFFER_TOO_SMALL;
  std::lock_guard<std::mutex> lock(s_internal_mutex);
  Request request(FN_WRAP_KEY);
  int slot;
  if (setupSessionAndSlot(request.command, hSession, slot) != CKR_OK) return CKR_SESSION_HANDLE_INVALID;
  log(calder::LOG_DEBUG, "Wrap Mechanism: 0x%08lx", pMechanism->mechanism);
  const CK_RV rv = rvSetupRawMechanism(request.command, pMechanism, true);
  if (rv != CKR_OK) return rv;
  request.command.has_handle = true;
  // The key to be wrapped goes in handle and the wrapping key in handle2, the reverse of the
  // argument order. In C_UnwrapKey handle carries the unwrapping key instead.
  request.command.handle = static_cast<uint32_t>(hKey);
  request.command.has_handle2 = true;
  request.command.handle2 = static_cast<uint32_t>(hWrappingKey);
  request.command.has_outLen = true;
  request.command.outLen = static_cast<uint32_t>(*pulWrappedKeyLen);
  TOutputBuffer output;
  vSetOutput(request.response, output, pWrappedKey, *pulWrappedKeyLen);
  execFunction(slot, request.command, request.response, false);
  return rvFinishOutput(*this, slot, request, output, pulWrappedKeyLen);
}

// Sends the wrapped bytes as data, the unwrapping key as handle and the new key's template as
// attributes, and takes one new handle from the answer. The argument checks are separate so that
// most refusals leave their own log line.
CK_RV CContext::C_UnwrapKey(CK_SESSION_HANDLE hSession, CK_MECHANISM* pMechanism, CK_OBJECT_HANDLE hUnwrappingKey,
                            CK_BYTE* pWrappedKey, CK_ULONG ulWrappedKeyLen, CK_ATTRIBUTE* pTemplate,
                            CK_ULONG ulAttributeCount, CK_OBJECT_HANDLE* phKey) {
  if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  if (pMechanism == nullptr || pWrappedKey == nullptr) {
    log(calder::LOG_DEBUG, std::string("C_UnwrapKey invalid params - null mech or wrapped key"));
    return CKR_ARGUMENTS_BAD;
  }
  // A null template is accepted when the count is 0: the new key then gets no attributes from the
  // caller.
  if (pTemplate == nullptr && ulAttributeCount != 0) {
    log(calder::LOG_DEBUG, std::string("C_UnwrapKey invalid params - null template and non-null ulCount."));
    return CKR_ARGUMENTS_BAD;
  }
  if (phKey == nullptr) {
    log(calder::LOG_DEBUG, std::string("C_UnwrapKey invalid params - hKey is NULL."));
    return CKR_ARGUMENTS_BAD;
  }
  if (!bValuesPresent(pTemplate, ulAttributeCount)) return CKR_ARGUMENTS_BAD;
  std::lock_guard<std::mutex> lock(s_internal_mutex);
  Request request(FN_UNWRAP_KEY);
  int slot;
  if (setupSessionAndSlot(request.command, hSession, slot) != CKR_OK) return CKR_SESSION_HANDLE_INVALID;
  log(calder::LOG_DEBUG, "Unwrap Mechanism: 0x%08lx", pMechanism->mechanism);
  // CKM_RSA_PKCS takes no parameter, whatever the caller left in it; the
  // caller's mechanism stays as it is.
  CK_MECHANISM mechanism = *pMechanism;
  // Two cases are cleared: CKM_RSA_PKCS with, say, 16 leftover parameter bytes, and any mechanism
  // with a null pointer but a length of 16. Both travel as null and 0; rvCheckMechanismParameter
  // counts a null pointer with a length as invalid.
  if (mechanism.mechanism == CKM_RSA_PKCS || mechanism.pParameter == nullptr) {
    mechanism.pParameter = nullptr;
    mechanism.ulParameterLen = 0;
  }
  // The local copy is passed, not pMechanism. It must stay in scope until execFunction returns,
  // since the request still refers to it during the exchange.
  CK_RV rv = rvSetupRawMechanism(request.command, &mechanism, true);
  if (rv != CKR_OK) return rv;
  request.command.has_handle = true;
  request.command.handle = static_cast<uint32_t>(hUnwrappingKey);
  DataStruct wrapped;
  vSetEncodeBytes(request.command.data, wrapped, pWrappedKey, ulWrappedKeyLen);
  TemplateStruct tmpl = templateOf(pTemplate, ulAttributeCount);
  vSendTemplate(request.command.attributes, tmpl);
  execFunction(slot, request.command, request.response, true);
  rv = rvTakeNewHandle(*this, slot, request, phKey);
  if (rv != CKR_OK) log(calder::LOG_DEBUG, "C_UnwrapKey rv = 0x%lx", rv);
  return rv;
}

// Unlike the other key calls here, it prepares the mechanism with setupMechanism, which also takes
// extra; that variable is therefore kept alive past the exchange. An invalid base key handle is
// refused before anything is sent.
CK_RV CContext::C_DeriveKey(CK_SESSION_HANDLE hSession, CK_MECHANISM* pMechanism, CK_OBJECT_HANDLE hBaseKey,
                            CK_ATTRIBUTE* pTemplate, CK_ULONG ulAttributeCount, CK_OBJECT_HANDLE* phKey) {
  log(calder::LOG_TRACE, std::string("C_DeriveKey"));
  if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  if (pMechanism == nullptr || hBaseKey == CK_INVALID_HANDLE || (pTemplate == nullptr && ulAttributeCount != 0) ||
      phKey == nullptr || !bValuesPresent(pTemplate, ulAttributeCount))
    return CKR_ARGUMENTS_BAD;
  std::lock_guard<std::mutex> lock(s_internal_mutex);
  Request request(FN_DERIVE_KEY);
  int slot;
  if (setupSessionAndSlot(request.command, hSession, slot) != CKR_OK) return CKR_SESSION_HANDLE_INVALID;
  DataStruct extra{};
  const CK_RV rv = setupMechanism(request.command, pMechanism, extra);
  if (rv != CKR_OK) return rv;
  TemplateStruct tmpl = templateOf(pTemplate, ulAttributeCount);
  vSendTemplate(request.command.attributes, tmpl);
  request.command.has_handle = true;
  request.command.handle = static_cast<uint32_t>(hBaseKey);
  execFunction(slot, request.command, request.response, true);
  return rvTakeNewHandle(*this, slot, request, phKey);
}

// The seed goes out in one request, not in chunks, and the device's rv is the result. An empty
// seed is a bad argument, while C_GenerateRandom accepts a length of 0.
CK_RV CContext::C_SeedRandom(CK_SESSION_HANDLE hSession, CK_BYTE* pSeed, CK_ULONG ulSeedLen) {
  log(calder::LOG_TRACE, std::string("C_SeedRandom"));
  if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  if (pSeed == nullptr || ulSeedLen == 0) return CKR_ARGUMENTS_BAD;
  std::lock_guard<std::mutex> lock(s_internal_mutex);
  Request request(FN_SEED_RANDOM);
  int slot;
  if (setupSessionAndSlot(request.command, hSession, slot) != CKR_OK) return CKR_SESSION_HANDLE_INVALID;
  DataStruct seed;
  vSetEncodeBytes(request.command.data, seed, pSeed, ulSeedLen);
  execFunction(slot, request.command, request.response, true);
  return request.response.rv;
}

// Splits the caller's length into requests of at most kRandomChunk bytes under one lock. For 2500
// bytes it asks for 1024, 1024 and 452, at offsets 0, 1024 and 2048. If a later request fails, the
// earlier chunks stay in the buffer, but the call returns the error.
CK_RV CContext::C_GenerateRandom(CK_SESSION_HANDLE hSession, CK_BYTE* pRandomData, CK_ULONG ulRandomLen) {
  log(calder::LOG_TRACE, std::string("C_GenerateRandom"));
  if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  if (pRandomData == nullptr) return CKR_ARGUMENTS_BAD;
  std::lock_guard<std::mutex> lock(s_internal_mutex);
  // No request for nothing, but an unknown session is still refused.
  if (ulRandomLen == 0 && slotFromSessionHandle(hSession) < 0) return CKR_SESSION_HANDLE_INVALID;
  CK_RV rv = CKR_OK;
  for (CK_ULONG offset = 0; offset < ulRandomLen && rv == CKR_OK;) {
    // The loop condition keeps offset below ulRandomLen, so the subtraction cannot wrap; comparing
    // the remainder also avoids an addition that could overflow for huge lengths.
    const CK_ULONG chunk = ulRandomLen - offset < kRandomChunk ? ulRandomLen - offset : kRandomChunk;
    rv = rvRandomChunk(*this, hSession, pRandomData + offset, chunk);
    // Moves on after a failure too; that does no harm, because the loop condition then stops on
    // rv.
    offset += chunk;
  }
  return rv;
}

// Takes no lock, so code that already holds s_internal_mutex can call it; C_GenerateRandom would
// lock the same non-recursive mutex again. It does not split either: ulLength must stay within
// kRandomChunk for the answer to fit. A length of 0 succeeds without the session being checked.
CK_RV CContext::generateRandomIntl(CK_SESSION_HANDLE hSession, CK_BYTE* pBuffer, CK_ULONG ulLength) {
  if (ulLength == 0) return CKR_OK;
  return rvRandomChunk(*this, hSession, pBuffer, ulLength);
}

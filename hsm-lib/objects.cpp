// Objects and search. Objects live on the device; the module forwards the
// calls and turns the device's attribute answers into the caller's template.
// It follows each session's search as the answers tell (crypto_steps.h).
#include <cstdlib>

#include "context.h"
#include "crypto_steps.h"
#include "device_numbers.h"
#include "operation_init.h"
#include "request.h"
#include "request_fields.h"
#include "template_copy.h"

namespace {

// Bytes per handle in the device's search answer. This is the size on the wire, not
// sizeof(CK_OBJECT_HANDLE).
constexpr size_t kHandleSize = 4;

void vSendObject(pbCommand& command, CK_OBJECT_HANDLE hObject) {
  // nanopb sends an optional field only when its has_ flag is set, so without this line the handle
  // would be left out.
  command.has_handle = true;
  command.handle = static_cast<uint32_t>(hObject);
}

}  // namespace

// Shows the pattern the calls here share: check the state and arguments, take the lock, find the
// session's slot, fill the request, exchange it, then turn the answer into a result. The lock is
// held until return, so it covers the answer as well as the exchange.
CK_RV CContext::C_CreateObject(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount,
                               CK_OBJECT_HANDLE* phObject) {
  log(calder::LOG_TRACE, std::string("C_CreateObject"));
  if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  // bValuesPresent comes last because it is given the template, which the earlier tests have shown
  // to be non-null and not empty.
  if (pTemplate == nullptr || ulCount == 0 || phObject == nullptr || !bValuesPresent(pTemplate, ulCount))
    return CKR_ARGUMENTS_BAD;
  std::lock_guard<std::mutex> lock(s_internal_mutex);
  Request request(FN_CREATE_OBJECT);
  int slot;
  // Whatever the reason for the failure, the caller sees an invalid session handle, and nothing is
  // sent.
  if (setupSessionAndSlot(request.command, hSession, slot) != CKR_OK) return CKR_SESSION_HANDLE_INVALID;
  TemplateStruct tmpl = templateOf(pTemplate, ulCount);
  vSendTemplate(request.command.attributes, tmpl);
  execFunction(slot, request.command, request.response, true);
  return rvTakeNewHandle(*this, slot, request, phObject);
}

CK_RV CContext::C_CopyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE* pTemplate,
                             CK_ULONG ulCount, CK_OBJECT_HANDLE* phNewObject) {
  log(calder::LOG_TRACE, std::string("C_CopyObject"));
  if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  // Unlike C_CreateObject, a count of 0 is accepted, for a copy that changes no attribute. The
  // template pointer must still be non-null.
  if (pTemplate == nullptr || phNewObject == nullptr || !bValuesPresent(pTemplate, ulCount)) return CKR_ARGUMENTS_BAD;
  std::lock_guard<std::mutex> lock(s_internal_mutex);
  Request request(FN_COPY_OBJECT);
  int slot;
  if (setupSessionAndSlot(request.command, hSession, slot) != CKR_OK) return CKR_SESSION_HANDLE_INVALID;
  vSendObject(request.command, hObject);
  TemplateStruct tmpl = templateOf(pTemplate, ulCount);
  vSendTemplate(request.command.attributes, tmpl);
  execFunction(slot, request.command, request.response, true);
  // Only adds a log entry. The result, for failures too, comes from rvTakeNewHandle.
  if (request.response.rv == CKR_FUNCTION_FAILED) log(calder::LOG_ERROR, std::string("copy obj failed"));
  return rvTakeNewHandle(*this, slot, request, phNewObject);
}

CK_RV CContext::C_DestroyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject) {
  log(calder::LOG_TRACE, std::string("C_DestroyObject"));
  if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  std::lock_guard<std::mutex> lock(s_internal_mutex);
  Request request(FN_DESTROY_OBJECT);
  int slot;
  if (setupSessionAndSlot(request.command, hSession, slot) != CKR_OK) return CKR_SESSION_HANDLE_INVALID;
  vSendObject(request.command, hObject);
  execFunction(slot, request.command, request.response, true);
  return request.response.rv;
}

CK_RV CContext::C_GetObjectSize(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ULONG* pulSize) {
  log(calder::LOG_TRACE, std::string("C_GetObjectSize"));
  if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  if (pulSize == nullptr) return CKR_ARGUMENTS_BAD;
  std::lock_guard<std::mutex> lock(s_internal_mutex);
  Request request(FN_GET_OBJECT_SIZE);
  int slot;
  if (setupSessionAndSlot(request.command, hSession, slot) != CKR_OK) return CKR_SESSION_HANDLE_INVALID;
  vSendObject(request.command, hObject);
  execFunction(slot, request.command, request.response, true);
  if (request.response.has_length) {
    *pulSize = ulFromDevice(request.response.length);
  } else if (request.response.rv == CKR_OK) {
    return rvAnswerLacks(*this, slot, request.command, "the object size");
  } else {
    *pulSize = 0;
  }
  return request.response.rv;
}

// The answer is first decoded into memory owned by this call and only then copied to the caller's
// template, so the result of the exchange is known before the template is filled.
CK_RV CContext::C_GetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE* pTemplate,
                                    CK_ULONG ulCount) {
  log(calder::LOG_TRACE, std::string("C_GetAttributeValue"));
  if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  // Values are not checked with bValuesPresent as in the calls that send them: in PKCS #11 a null
  // pValue here asks for the length of the attribute.
  if (pTemplate == nullptr || ulCount == 0) return CKR_ARGUMENTS_BAD;
  std::lock_guard<std::mutex> lock(s_internal_mutex);
  Request request(FN_GET_ATTRIBUTE_VALUE);
  int slot;
  if (setupSessionAndSlot(request.command, hSession, slot) != CKR_OK) return CKR_SESSION_HANDLE_INVALID;
  vSendObject(request.command, hObject);
  TemplateStruct tmpl = templateOf(pTemplate, ulCount);
  request.command.attributes.funcs.encode = bEncodeAttribsToRead;
  // The callback keeps the address of this local, which must stay alive until execFunction has
  // encoded the request.
  request.command.attributes.arg = &tmpl;

  // Starts zeroed, because the copy or the release below may run without a single attribute having
  // been decoded.
  CallStruct decoded{};
  request.response.attributes.funcs.decode = bDecodeAttributesAlloc;
  request.response.attributes.arg = &decoded;
  execFunction(slot, request.command, request.response, false);
  // After a failed exchange the decoded part of the answer is no answer.
  CK_RV rv = request.response.rv == CKR_FUNCTION_FAILED
                 ? CKR_FUNCTION_FAILED
                 : rvCopyToTemplate(decoded, pTemplate, ulCount, request.response.rv);
  // Must follow the copy, which reads from it, and runs whether or not the exchange worked. The
  // tests below need only the return codes.
  vFreeCallStruct(&decoded);
  // The copy gives CKR_DEVICE_ERROR for a success that left an attribute
  // out, and CKR_FUNCTION_FAILED for one with an array value that cannot be
  // read.
  if (request.response.rv == CKR_OK && rv == CKR_DEVICE_ERROR) {
    rv = rvAnswerLacks(*this, slot, request.command, "an attribute asked for");
  } else if (request.response.rv == CKR_OK && rv == CKR_FUNCTION_FAILED) {
    log(calder::LOG_ERROR, std::string("device answered an array attribute that cannot be read"));
    // The caller still gets CKR_FUNCTION_FAILED from the copy; this call only deals with the slot.
    vAnswerDoesNotFit(slot);
  }
  return rv;
}

CK_RV CContext::C_SetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE* pTemplate,
                                    CK_ULONG ulCount) {
  log(calder::LOG_TRACE, std::string("C_SetAttributeValue"));
  if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  // An empty template is refused because there would be nothing to set, and each value has to be
  // present because it is sent to the device.
  if (pTemplate == nullptr || ulCount == 0 || !bValuesPresent(pTemplate, ulCount)) return CKR_ARGUMENTS_BAD;
  std::lock_guard<std::mutex> lock(s_internal_mutex);
  Request request(FN_SET_ATTRIBUTE_VALUE);
  int slot;
  if (setupSessionAndSlot(request.command, hSession, slot) != CKR_OK) return CKR_SESSION_HANDLE_INVALID;
  vSendObject(request.command, hObject);
  TemplateStruct tmpl = templateOf(pTemplate, ulCount);
  vSendTemplate(request.command.attributes, tmpl);
  execFunction(slot, request.command, request.response, true);
  return request.response.rv;
}

CK_RV CContext::C_FindObjectsInit(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount) {
  log(calder::LOG_TRACE, std::string("C_FindObjectsInit"));
  if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  // A count without a template would start a search that matches everything.
  if (pTemplate == nullptr && ulCount != 0) return CKR_ARGUMENTS_BAD;
  std::lock_guard<std::mutex> lock(s_internal_mutex);
  Request request(FN_FIND_OBJECTS_INIT);
  int slot;
  if (setupSessionAndSlot(request.command, hSession, slot) != CKR_OK) return CKR_SESSION_HANDLE_INVALID;
  // No template (or an empty one) matches every object.
  TemplateStruct tmpl = templateOf(pTemplate, ulCount);
  if (tmpl.count > 0) vSendTemplate(request.command.attributes, tmpl);
  const EExchange exchange = eExchangeInit(*this, slot, hSession, EOperation::Find, request);
  vNoteInit(*this, hSession, EOperation::Find, exchange, request.response.rv, 0);
  return request.response.rv;
}

CK_RV CContext::C_FindObjects(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE* phObject, CK_ULONG ulMaxObjectCount,
                              CK_ULONG* pulObjectCount) {
  log(calder::LOG_TRACE, std::string("C_FindObjects"));
  if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  if (phObject == nullptr || ulMaxObjectCount == 0 || pulObjectCount == nullptr) return CKR_ARGUMENTS_BAD;
  std::lock_guard<std::mutex> lock(s_internal_mutex);
  Request request(FN_FIND_OBJECTS);
  int slot;
  if (setupSessionAndSlot(request.command, hSession, slot) != CKR_OK) return CKR_SESSION_HANDLE_INVALID;
  request.command.has_outLen = true;
  // A count beyond 32 bits asks for as many as the device can give.
  request.command.outLen = ulMaxObjectCount > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(ulMaxObjectCount);

  DataStruct handles = {nullptr, 0};
  request.response.data.funcs.decode = bDecodeOwnedDataAlloc;
  request.response.data.arg = &handles;
  const EExchange exchange = execFunction(slot, request.command, request.response, false);

  // A list that is not whole handles is no list of handles.
  if (request.response.rv == CKR_OK && handles.length % kHandleSize != 0) {
    log(calder::LOG_ERROR, "object handle list of %u bytes", handles.length);
    vAnswerDoesNotFit(slot);
    vNoteAnswer(*this, hSession, EOperation::Find, EExchange::Unanswered, false);
    std::free(handles.data);
    *pulObjectCount = 0;
    return CKR_DEVICE_ERROR;
  }
  // The caller's array holds ulMaxObjectCount handles, whatever the device sent.
  CK_ULONG count = request.response.rv == CKR_FUNCTION_FAILED ? 0 : handles.length / kHandleSize;
  if (count > ulMaxObjectCount) count = ulMaxObjectCount;
  for (CK_ULONG i = 0; i < count; ++i) {
    const unsigned char* bytes = handles.data + i * kHandleSize;
    phObject[i] = static_cast<CK_OBJECT_HANDLE>(bytes[0]) | static_cast<CK_OBJECT_HANDLE>(bytes[1]) << 8 |
                  static_cast<CK_OBJECT_HANDLE>(bytes[2]) << 16 | static_cast<CK_OBJECT_HANDLE>(bytes[3]) << 24;
  }
  *pulObjectCount = count;
  std::free(handles.data);
  // The search goes on after the handles it gave.
  vNoteAnswer(*this, hSession, EOperation::Find, exchange, request.response.rv == CKR_OK);
  return request.response.rv;
}

CK_RV CContext::C_FindObjectsFinal(CK_SESSION_HANDLE hSession) {
  log(calder::LOG_TRACE, std::string("C_FindObjectsFinal"));
  if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  std::lock_guard<std::mutex> lock(s_internal_mutex);
  Request request(FN_FIND_OBJECTS_FINAL);
  int slot;
  if (setupSessionAndSlot(request.command, hSession, slot) != CKR_OK) return CKR_SESSION_HANDLE_INVALID;
  const EExchange exchange = execFunction(slot, request.command, request.response, true);
  vNoteAnswer(*this, hSession, EOperation::Find, exchange, false);
  return request.response.rv;
}

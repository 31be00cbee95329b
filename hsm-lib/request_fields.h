#pragma once

// Request and answer fields shared by the object and key families:
// templates out, new object handles back.

#include "answer_checks.h"
#include "attribute_codec.h"
#include "cryptoki.h"
#include "request.h"
#include "vexor.pb.h"

// A template reference for the attribute encoders. A count beyond 32 bits
// saturates, so that the encoding fails rather than sending a part.
inline TemplateStruct templateOf(CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount) {
  return {pTemplate, ulCount > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(ulCount)};
}

// Whether a template that is to be sent with its values has them: an entry
// with a length but no value would have the device read nothing as
// something. (A search template may hold such entries.)
inline bool bValuesPresent(const CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount) {
  if (pTemplate == nullptr) return ulCount == 0;
  for (CK_ULONG i = 0; i < ulCount; ++i)
    if (pTemplate[i].pValue == nullptr && pTemplate[i].ulValueLen != 0) return false;
  return true;
}

inline void vSendTemplate(pb_callback_t& field, TemplateStruct& tmpl) {
  field.funcs.encode = bEncodeAttribs;
  field.arg = &tmpl;
}

// The new object's handle from answer field 2, widened. A success without
// it names no object: the output says so and the call fails.
inline CK_RV rvTakeNewHandle(CContext& context, int slot, const Request& request, CK_OBJECT_HANDLE* phObject) {
  const pbResponse& response = request.response;
  if (response.has_handle) *phObject = response.handle;
  if (response.rv != CKR_OK) return response.rv;
  if (!response.has_handle) {
    *phObject = CK_INVALID_HANDLE;
    return rvAnswerLacks(context, slot, request.command, "the new object's handle");
  }
  return CKR_OK;
}

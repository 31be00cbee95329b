#pragma once

// Device answers that do not fit their call: a success that lacks what the
// call returns, or one whose fields contradict each other or the request.
// Taken as a success, the caller's outputs would hold nothing the device
// said (an untouched buffer, a zero, a blank record). The answers carry
// nothing that names their request, so such an answer may well belong to
// another request (a reply sent twice, late or restarted), while this
// request's own answer is still on its way: the slot's connection is reset
// (CContext::vAnswerDoesNotFit), so that it is never read as a later answer.

#include "context.h"
#include "cryptoki.h"
#include "vexor.pb.h"

// Logs the answer that lacked `what`, resets the slot's connection and gives
// the call's result.
inline CK_RV rvAnswerLacks(CContext& context, int slot, const pbCommand& command, const char* what) {
  context.log(calder::LOG_ERROR, "device answered success without %s (function %u)", what, command.function);
  context.vAnswerDoesNotFit(slot);
  return CKR_DEVICE_ERROR;
}

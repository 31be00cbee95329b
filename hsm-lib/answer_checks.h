#pragma once

// Device answers that claim success but lack what the call returns. Taken
// as a success, the caller's outputs would hold nothing the device said (an
// untouched buffer, a zero, a blank record).

#include "cryptoki.h"
#include "log_target.h"
#include "vexor.pb.h"

// Logs the answer that lacked `what` and gives the call's result.
inline CK_RV rvAnswerLacks(calder::ILogTarget& log, const pbCommand& command, const char* what) {
  log.log(calder::LOG_ERROR, "device answered success without %s (function %u)", what, command.function);
  return CKR_DEVICE_ERROR;
}

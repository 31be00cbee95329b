#pragma once

// The exchange of an Init: C_SignInit, C_VerifyInit, C_EncryptInit,
// C_DecryptInit, C_DigestInit and C_FindObjectsInit. The caller holds
// CContext::s_internal_mutex.

#include "context.h"
#include "request.h"

// Sends the Init of an operation of kind `which`. A request or step whose
// answer never came may have left an operation running on the device, which
// then refuses the Init with CKR_OPERATION_ACTIVE (a device that runs one
// operation at a time in a session refuses every kind). Each operation of
// the session that the module does not know to run or not is then ended on
// the device, one after another until the Init is taken, and the Init sent
// again; an operation known to run is the caller's own, and the refusal
// stands. The answer in request.response is that of the last Init
// sent; the result tells how its exchange ended.
CContext::EExchange eExchangeInit(CContext& context, int slot, CK_SESSION_HANDLE hSession, CContext::EOperation which,
                                  Request& request);

// Which token a slot holds. The module numbers its slots afresh at every
// C_Initialize, in the order of the devices' serial numbers, so a slot id
// kept from an earlier listing may name another device once one was plugged
// in or out: an action on a chosen device first confirms, in its own
// C_Initialize ... C_Finalize, that the slot still holds that device.
//
// This is the one place that tells a changed device from a failing one;
// the toolbox (CCryptoUtils), the manager's dialogs (devicechange.h) and
// the signing all ask here.
#pragma once

#include <p11-kit/pkcs11.h>

#include <string>

// The manager's own result, never a module's: the slot no longer holds the
// token the action was meant for.
constexpr CK_RV CKR_TOKEN_CHANGED = CKR_VENDOR_DEFINED | 0x7C4E0001UL;

// The error text that goes with CKR_TOKEN_CHANGED.
extern const char* const kTokenChangedText;

// A token's serial number as the manager lists it: its serialNumber field up
// to the first NUL or blank, at most 15 characters.
std::string tokenSerialNumber(const CK_TOKEN_INFO& token);

// One C_GetTokenInfo in the caller's bracket. CKR_OK when the slot holds the
// token with that serial number (an empty one names a token without one);
// CKR_TOKEN_CHANGED when it holds another token, no token
// (CKR_TOKEN_NOT_PRESENT) or is no slot any more (CKR_SLOT_ID_INVALID).
// Any other failure (a device that does not answer or answers with an
// error, a module that is not initialised) comes back as it is: it is the
// action's own failure, not a changed device.
CK_RV rvConfirmSlotToken(CK_SLOT_ID slot, const std::string& serial);
// The same, with the record read.
CK_RV rvConfirmSlotToken(CK_SLOT_ID slot, const std::string& serial, CK_TOKEN_INFO& token);

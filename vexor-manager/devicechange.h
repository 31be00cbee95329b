// The answer of a command whose chosen device has left its slot since the
// last refresh (cryptoutils/slot_token.h tells why that happens, and what
// counts as a changed device).
#pragma once

#include <p11-kit/pkcs11.h>

#include <string>

#include "cryptoutils/slot_token.h"  // CKR_TOKEN_CHANGED

class wxWindow;

// In the command's own C_Initialize ... C_Finalize (whose result the command
// checked), before its first request: CKR_OK when the slot still holds the
// device of that serial number; CKR_TOKEN_CHANGED after the error box that
// asks for a refresh; any other failure untold, for the command to show in
// its own words with its code.
CK_RV rvSlotHoldsDevice(wxWindow* parent, CK_SLOT_ID slot, const std::string& serial);

// True, after that box, when a result (the toolbox's, given the serial
// number) says that the slot no longer holds the chosen device.
bool bToldDeviceChanged(wxWindow* parent, CK_RV rv);

// The answer of a command whose chosen device has left its slot since the
// last refresh (cryptoutils/slot_token.h tells why that happens).
#pragma once

#include <p11-kit/pkcs11.h>

#include <string>

class wxWindow;

// In the command's own C_Initialize ... C_Finalize, before its first
// request: true when the slot still holds the device of that serial number;
// otherwise false, after the error box that asks for a refresh.
bool bSlotHoldsDevice(wxWindow* parent, CK_SLOT_ID slot, const std::string& serial);

// True, after that box, when a result (the toolbox's, given the serial
// number) says that the slot no longer holds the chosen device.
bool bToldDeviceChanged(wxWindow* parent, CK_RV rv);

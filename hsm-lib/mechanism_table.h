#pragma once

#include "cryptoki.h"

// The mechanisms the devices offer: the list C_GetMechanismList returns and
// the limits C_GetMechanismInfo reports.
extern const CK_MECHANISM_TYPE kMechanismList[];
extern const CK_ULONG kMechanismCount;

// Fills the limits of a known mechanism; false for any other. The RSA key
// pair maximum depends on the device model.
bool bLookupMechanismInfo(CK_MECHANISM_TYPE type, bool pellowen, CK_MECHANISM_INFO* info);

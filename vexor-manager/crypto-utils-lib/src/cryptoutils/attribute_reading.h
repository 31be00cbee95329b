// Attribute values read from the module the one way the toolbox reads them:
// the lengths first, then the values.
#pragma once

#include <p11-kit/pkcs11.h>

#include <vector>

#include "log_target.h"

// Reads the attributes `types` of the object: their lengths in one
// C_GetAttributeValue call, then the non-empty ones in a second. values[i]
// holds the value of types[i] (empty for length 0). A failing call is logged
// at warning level and returned; a length the module cannot give
// (CK_UNAVAILABLE_INFORMATION) or a value longer than its buffer gives
// CKR_FUNCTION_FAILED with nothing read. `log` may be null.
CK_RV rvReadAttributes(calder::ILogTarget* log, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                       const std::vector<CK_ATTRIBUTE_TYPE>& types, std::vector<std::vector<unsigned char>>& values);

// A CK_ULONG attribute value as the module stores it: the whole value when
// it is a CK_ULONG long, else its first byte. The value must not be empty.
CK_ULONG ulongFromValue(const std::vector<unsigned char>& value);

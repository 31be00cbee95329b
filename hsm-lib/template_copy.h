#pragma once

// Copying a device's attribute answer into the caller's template
// (C_GetAttributeValue).

#include "attribute_codec.h"
#include "cryptoki.h"

// Fills each template entry from the first decoded attribute of its type and
// returns the call's result: rv (the device's), or CKR_BUFFER_TOO_SMALL when
// rv is 0 and an entry's buffer was too small. Entries a refusal did not
// answer stay as they are; an entry missing from a successful answer gets
// CK_UNAVAILABLE_INFORMATION and the call CKR_DEVICE_ERROR. Only bytes that
// came from the device are copied.
CK_RV rvCopyToTemplate(CallStruct& decoded, CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount, CK_RV rv);

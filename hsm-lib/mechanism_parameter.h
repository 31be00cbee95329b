#pragma once

// How a mechanism parameter travels to the device. A host address means
// nothing there, so a parameter structure that holds pointers travels in its
// carried form: the structure in its host layout with every pointer replaced
// by the offset of the data it points to, counted from the start of the
// parameter bytes (0 for a null pointer), followed by that data in field
// order. Every other parameter travels as the bytes in the caller's memory.

#include <pb_encode.h>

#include <cstdint>

#include "cryptoki.h"
#include "vexor.pb.h"

// CKR_OK when the parameter can travel. CKR_MECHANISM_PARAM_INVALID for a
// pointer-holding parameter that has no carried form here, or whose
// structure is not of its type's size, or a null pointer with a length.
CK_RV rvCheckMechanismParameter(const CK_MECHANISM* pMechanism);

// Bytes the parameter takes on the wire (the carried form's size where the
// parameter holds pointers). Call only after rvCheckMechanismParameter.
uint32_t u32MechanismParameterLength(const CK_MECHANISM* pMechanism);

// Writes the parameter bytes (without tag) as one length-delimited string.
bool bEncodeMechanismParameter(pb_ostream_t* stream, const CK_MECHANISM* pMechanism);

// Fills request field 3 in one of the two raw forms: mechanism type and
// parameter bytes, with parameterLen when bWithLength. The mechanism must
// outlive the exchange.
CK_RV rvSetupRawMechanism(pbCommand& command, CK_MECHANISM* pMechanism, bool bWithLength);

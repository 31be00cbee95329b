#pragma once

// The multi-part forms of the mechanisms: which ones the device also takes
// as a series of updates and a final step, and what output such a series
// can give. A single-part call whose input does not fit one request is sent
// in that form; an answer whose output the form rules out is no answer to
// its call.

#include "cryptoki.h"

// Hash-and-sign and MAC mechanisms: signing and verification in parts.
bool bSignsInParts(CK_MECHANISM_TYPE mechanism);

// How a cipher mechanism's parts give their output. ulBlock is the block
// size of a block mode (ECB, CBC, CBC with padding), 1 for a counter mode.
struct TCipherForm {
  bool bInParts = false;
  CK_ULONG ulBlock = 1;
  bool bPadding = false;
};
TCipherForm tCipherForm(CK_MECHANISM_TYPE mechanism);
// No form has a larger block (AES's).
constexpr CK_ULONG kLargestCipherBlock = 16;

// The most output that ulIn bytes encrypted or decrypted whole can give.
CK_ULONG ulCipherOutputBound(const TCipherForm& form, bool bEncrypt, CK_ULONG ulIn);

// The most output an update of ulIn bytes can give when the device holds
// ulPending bytes of the input before it back: whole blocks only.
CK_ULONG ulCipherUpdateBound(const TCipherForm& form, CK_ULONG ulPending, CK_ULONG ulIn);

enum class ECipherStep { Update, Final, Whole };

// Whether one step can give ulOutNow bytes: ulIn is the input of the whole
// operation so far, this step's included, ulOutBefore its output before the
// step. Whole is a single-part call. Nothing that a device may hold back
// (a partial block, and one whole block besides) is ruled out.
bool bCipherOutputPossible(const TCipherForm& form, bool bEncrypt, ECipherStep step, CK_ULONG ulIn,
                           CK_ULONG ulOutBefore, CK_ULONG ulOutNow);

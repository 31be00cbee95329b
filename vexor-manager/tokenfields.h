#pragma once

#include <p11-kit/pkcs11.h>

#include <string>

// The serial number field as the main window keeps it: its 16th byte and its
// first blank set to NUL, so that it holds the serial number as a text.
void vCutSerialNumber(CK_TOKEN_INFO& token);

// The serial number of a token record, cut or blank-padded alike: up to the
// first NUL or blank, at most 15 characters.
std::string SerialNumberText(const CK_TOKEN_INFO& token);

// The 32-byte label of C_InitToken: the UTF-8 text padded with blanks; a
// longer text is cut at the last character that fits whole.
void vMakeTokenLabel(const std::string& utf8, CK_UTF8CHAR (&label)[32]);

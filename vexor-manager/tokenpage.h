#pragma once

#include <p11-kit/pkcs11.h>
#include <wx/string.h>

#include <string>

// The device page's property tables.

// Appends "<tr><td>name</td><td><b>value</b></td></tr>"; both texts are
// escaped, so that device texts show as written.
void AddDeviceProperty(wxString& html, const wxString& name, const wxString& value);
// A row whose value is "Yes" when flag is not zero, else "No".
void AddDeviceBoolProperty(wxString& html, const wxString& name, unsigned long flag);
// Appends the table of one token's information (15 rows).
wxString& CreateTokenInfoHtml(wxString& html, CK_TOKEN_INFO* info);
// A blank-padded PKCS#11 text field up to its first blank, one character per
// byte (bytes from 0x80 up in the 8-bit character set).
std::wstring spaceEncodedToString(unsigned char* text, unsigned long length);

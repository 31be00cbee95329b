#pragma once

#include <string>
#include <vector>

// The longest TOTP secret the device stores, in bytes.
inline constexpr size_t kMaxTotpSecret = 512;

// Decodes the base32 text of a TOTP secret as a whole: blanks, tabs, line
// ends and dashes are skipped, either case is read. False, with `secret`
// untouched, when a character lies outside the alphabet, when nothing
// decodes, when the secret would be longer than kMaxTotpSecret, or when
// anything but padding and skipped characters follows the first "=":
// storing less than was typed would enrol another secret.
bool bDecodeTotpSecret(const std::string& text, std::vector<unsigned char>& secret);

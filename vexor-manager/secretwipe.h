#pragma once

#include <string>

// Overwrites a password's characters with zero bytes, then empties it, so
// that its text does not linger in the string's buffer.
void vWipeSecret(std::string& secret);

// PKCS#11 URIs that name the signing certificate and key to OpenSSL's pkcs11 engine.
#pragma once

#include <cstddef>
#include <string>

// Keeps ASCII letters, digits and - . _ ~; every other byte becomes % and
// two upper-case hexadecimal digits.
std::string percentEncode(const unsigned char* bytes, size_t length);

// "pkcs11:id=<id>;type=<type>;serial=<serial>": the object of the ID and
// type on the token with that serial number, so that with several devices
// the engine neither refuses to log in nor picks another device's object.
std::string objectUri(const unsigned char* id, size_t idLength, const char* type, const std::string& tokenSerial);

// A token's 16-character serial number field without its trailing blanks.
std::string tokenSerialText(const unsigned char* field, size_t size);

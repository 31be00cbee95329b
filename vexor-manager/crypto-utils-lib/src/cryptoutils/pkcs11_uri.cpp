/*
 * Builds the URI text for a PKCS#11 object from raw bytes, escaping the ID and the serial number
 * so that no byte of theirs can be read as a separator.
 */
#include "pkcs11_uri.h"

std::string percentEncode(const unsigned char* bytes, size_t length) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = bytes[i];
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (unreserved) {
      text += static_cast<char>(c);
    } else {
      text += '%';
      // The high four bits come first: ':' (0x3A) becomes "%3A".
      text += kDigits[c >> 4];
      text += kDigits[c & 0x0F];
    }
  }
  return text;
}

std::string objectUri(const unsigned char* id, size_t idLength, const char* type, const std::string& tokenSerial) {
  // type goes in unescaped, so it must already be valid URI text.
  return "pkcs11:id=" + percentEncode(id, idLength) + ";type=" + type +
         ";serial=" + percentEncode(reinterpret_cast<const unsigned char*>(tokenSerial.data()), tokenSerial.size());
}

std::string tokenSerialText(const unsigned char* field, size_t size) {
  std::string serial(reinterpret_cast<const char*>(field), size);
  size_t end = serial.find_last_not_of(' ');
  // A field that is empty or all blanks gives an empty string; blanks inside a serial number stay.
  return end == std::string::npos ? std::string() : serial.substr(0, end + 1);
}

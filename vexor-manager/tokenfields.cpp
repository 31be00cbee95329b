/*
 * Converts between the fixed-width, blank-padded fields of PKCS#11 and ordinary text.
 */
#include "tokenfields.h"

#include <cstring>

#include "cryptoutils/slot_token.h"

void vCutSerialNumber(CK_TOKEN_INFO& token) {
  unsigned char* serial = token.serialNumber;
  // Ending the last byte first bounds a serial number that fills all 16 bytes without a blank.
  serial[sizeof token.serialNumber - 1] = 0;
  for (size_t i = 0; i < sizeof token.serialNumber; ++i) {
    if (serial[i] == ' ') {
      serial[i] = 0;
      break;
    }
  }
}

std::string SerialNumberText(const CK_TOKEN_INFO& token) { return tokenSerialNumber(token); }

void vMakeTokenLabel(const std::string& utf8, CK_UTF8CHAR (&label)[32]) {
  std::memset(label, ' ', sizeof label);
  size_t length = utf8.size();
  if (length > sizeof label) {
    length = sizeof label;
    // The first byte left out continues a character: leave that character out whole.
    while (length > 0 && (static_cast<unsigned char>(utf8[length]) & 0xC0) == 0x80) --length;
  }
  // 31 ASCII letters and a two-byte character make 33 bytes: 31 are copied, the last stays blank.
  std::memcpy(label, utf8.data(), length);
}

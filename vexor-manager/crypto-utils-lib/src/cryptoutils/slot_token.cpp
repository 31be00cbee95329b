/*
 * Compares the serial number of the token now in a slot with the one the caller kept, and turns a
 * different, absent or vanished token into one result.
 */
#include "slot_token.h"

#include "vexor/module_loader.h"

const char* const kTokenChangedText =
    "The device has changed since the last refresh - please refresh the device list and try again.";

std::string tokenSerialNumber(const CK_TOKEN_INFO& token) {
  std::string serial;
  // The last byte of the field is left out, so a serial number to compare must be cut the same
  // way.
  for (size_t i = 0; i + 1 < sizeof token.serialNumber; ++i) {
    const unsigned char c = token.serialNumber[i];
    if (c == 0 || c == ' ') break;
    serial += static_cast<char>(c);
  }
  return serial;
}

CK_RV rvConfirmSlotToken(CK_SLOT_ID slot, const std::string& serial, CK_TOKEN_INFO& token) {
  switch (const CK_RV rv = g_ptr->C_GetTokenInfo(slot, &token)) {
    case CKR_OK:
      // token is filled in here even when the serial number differs.
      return tokenSerialNumber(token) == serial ? CKR_OK : CKR_TOKEN_CHANGED;
    case CKR_TOKEN_NOT_PRESENT:
    case CKR_SLOT_ID_INVALID:
      return CKR_TOKEN_CHANGED;
    default:
      return rv;
  }
}

CK_RV rvConfirmSlotToken(CK_SLOT_ID slot, const std::string& serial) {
  CK_TOKEN_INFO token;
  return rvConfirmSlotToken(slot, serial, token);
}

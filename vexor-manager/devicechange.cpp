/*
 * Checks that a command's chosen device is still in its slot and shows the error box only if it
 * changed, passing the result code on unchanged.
 */
#include "devicechange.h"

#include <wx/intl.h>

#include "cryptoutils/slot_token.h"
#include "messageboxes.h"

CK_RV rvSlotHoldsDevice(wxWindow* parent, CK_SLOT_ID slot, const std::string& serial) {
  const CK_RV rv = rvConfirmSlotToken(slot, serial);
  bToldDeviceChanged(parent, rv);
  return rv;
}

bool bToldDeviceChanged(wxWindow* parent, CK_RV rv) {
  if (rv != CKR_TOKEN_CHANGED) return false;
  vShowError(parent, wxGetTranslation(kTokenChangedText));
  return true;
}

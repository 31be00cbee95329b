#include "devicechange.h"

#include <wx/intl.h>

#include "cryptoutils/slot_token.h"
#include "messageboxes.h"

bool bSlotHoldsDevice(wxWindow* parent, CK_SLOT_ID slot, const std::string& serial) {
  return !bToldDeviceChanged(parent, rvConfirmSlotToken(slot, serial));
}

bool bToldDeviceChanged(wxWindow* parent, CK_RV rv) {
  if (rv != CKR_TOKEN_CHANGED) return false;
  vShowError(parent, wxGetTranslation(kTokenChangedText));
  return true;
}

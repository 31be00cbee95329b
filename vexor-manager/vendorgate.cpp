/*
 * Tests the flag that iLoadLib publishes with the vendor table, and shows the refusal itself.
 */
#include "vendorgate.h"

#include <wx/intl.h>

#include "messageboxes.h"
#include "vexor/module_loader.h"

bool bVendorFunctionsPresent(wxWindow* parent) {
  if (gs_vexorFunctions.flag == VEXOR_VENDOR_FLAG_ALL) return true;
  vShowError(parent, _("Function not available - not an Calderix device."));
  return false;
}

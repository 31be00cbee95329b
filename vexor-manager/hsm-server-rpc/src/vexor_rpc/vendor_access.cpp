/*
 * Hands out the module's vendor function table, but only after checking that a module is loaded
 * and its table complete.
 */
#include "vexor_rpc/vendor_access.h"

#include <wx/intl.h>

#include "vexor/module_loader.h"
#include "zymutil/exceptions.h"

const TVexorFunctions& requireVendorFunctions() {
  if (g_ptr == nullptr || gs_vexorFunctions.flag != VEXOR_VENDOR_FLAG_ALL)
    throw zymutil::Exception(_("Function not available - not an Calderix device."), -1);
  return gs_vexorFunctions;
}

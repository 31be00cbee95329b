// The module in use, for the server-driven exchanges.
#pragma once

#include "vexor_vendor.h"

// The vendor table of the maker's complete module; throws zymutil::Exception
// "Function not available - not an Calderix device." when no module is in
// use or it lacks the vendor functions.
const TVexorFunctions& requireVendorFunctions();

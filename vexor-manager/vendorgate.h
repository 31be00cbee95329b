#pragma once

class wxWindow;

// The gate of the commands that need the maker's vendor functions: false,
// after the error box "Function not available - not an Calderix device.",
// while the module in use does not supply them.
bool bVendorFunctionsPresent(wxWindow* parent);

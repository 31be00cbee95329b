#pragma once

// Looking the maker's functions up in a loaded module file (loader internal).
#include <wx/dynlib.h>

#include "vexor_vendor.h"

// Looks the 15 vendor functions up by name into table (flag untouched); a
// name the file does not export leaves its pointer null and is logged by the
// toolkit. Returns the table index of the first missing one, or -1.
int iLookUpVendorFunctions(const wxDynamicLibrary& library, TVexorFunctions& table);

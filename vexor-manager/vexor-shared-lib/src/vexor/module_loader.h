#pragma once

// The manager's only way to the PKCS#11 module: it loads the module file at
// run time, tries it out, and publishes it in the globals below, through
// which every part of the manager calls it.
#include <p11-kit/pkcs11.h>

#include "vexor_vendor.h"

// Handle of the module file in use, as the dynamic loader gave it.
extern void* gs_p11Library;
// Function list of the module in use; null when none is in use.
extern CK_FUNCTION_LIST* g_ptr;
// Vendor functions of the module in use. Call a pointer only while the flag
// is VEXOR_VENDOR_FLAG_ALL (the maker's module, all 15 present).
extern TVexorFunctions gs_vexorFunctions;

// Results of iLoadLib.
enum ELoadResult {
  LOAD_OK = 0,
  LOAD_NO_FUNCTION_LIST = 1,         // not loaded, no C_GetFunctionList, or no list
  LOAD_NOT_ACCEPTED = 2,             // not 2.x, C_Initialize or C_GetInfo failed, maker's module too old
  LOAD_VENDOR_FUNCTION_MISSING = 3,  // the maker's module lacks a vendor function
};

// Finds the module: $VEXOR_LIBRARY, else libvexor in the resources directory;
// when that load fails, libvexor in the working directory. Loads it for the
// manager (into g_ptr and the vendor table); the handle goes to *ppHandle.
int iLoadLib(void** ppHandle);

// Loads and checks the module at path (UTF-8; without an extension ".so" is
// appended). Only a load with ppFunctionList == &g_ptr changes g_ptr and the
// vendor table; a load into a caller's own pointer leaves them as they are.
// On success *ppHandle and *ppFunctionList are set; the module is left
// finalised. A file that does not load changes nothing; any later failure
// unloads it again and leaves *ppHandle as it was.
int iLoadLib(void** ppHandle, CK_FUNCTION_LIST** ppFunctionList, const char* path);

// Unloads a module file loaded by iLoadLib; null is ignored.
void releaseLib(void* handle);

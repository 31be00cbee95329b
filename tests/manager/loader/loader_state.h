/*
 * Lets a loader test take a snapshot of the loader's three globals, compare it with a later state,
 * and clear them between cases. Snapshots copy the pointers and own nothing, so a library handle
 * in one may already be closed.
 */
#pragma once

// The loader's globals as a test compares them, and putting them back.
#include <array>
#include <cstring>

#include "vexor/module_loader.h"

namespace testing_support {

// The 15 pointers of a vendor table, in table order.
inline std::array<void*, VEXOR_VENDOR_FUNCTION_COUNT> tablePointers(const TVexorFunctions& table) {
  // A test pairs entry i with name i of VEXOR_VENDOR_FUNCTION_NAMES, so this order must match that
  // list.
  return {reinterpret_cast<void*>(table.u32GetTokenConfig),
          reinterpret_cast<void*>(table.u32SetMaxLoginFailCnt),
          reinterpret_cast<void*>(table.u32SetSessionTimeout),
          reinterpret_cast<void*>(table.u32SetPasswordLengths),
          reinterpret_cast<void*>(table.u32SetBitOptions),
          reinterpret_cast<void*>(table.u32FactoryReset),
          reinterpret_cast<void*>(table.u32BackupStorage),
          reinterpret_cast<void*>(table.u32RestoreStorage),
          reinterpret_cast<void*>(table.bReadLogEntries),
          reinterpret_cast<void*>(table.pOpenPort),
          reinterpret_cast<void*>(table.vClosePort),
          reinterpret_cast<void*>(table.bWrite),
          reinterpret_cast<void*>(table.bRead),
          reinterpret_cast<void*>(table.pListDevices),
          reinterpret_cast<void*>(table.vFreeDeviceList)};
}

struct LoaderGlobals {
  void* library;
  CK_FUNCTION_LIST* list;
  TVexorFunctions table;

  static LoaderGlobals now() { return {gs_p11Library, g_ptr, gs_vexorFunctions}; }
  bool operator==(const LoaderGlobals& other) const {
    // Compares the table by flag and pointers, so padding bytes in the struct cannot matter.
    return library == other.library && list == other.list && table.flag == other.table.flag &&
           tablePointers(table) == tablePointers(other.table);
  }
};

// No module in use, as at program start.
inline void resetLoaderGlobals() {
  // Only forgets the module without unloading it; a test calls releaseLib itself beforehand.
  gs_p11Library = nullptr;
  g_ptr = nullptr;
  gs_vexorFunctions = TVexorFunctions{};
}

}  // namespace testing_support

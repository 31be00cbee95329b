#include "vexor/vendor_table.h"

namespace {

// The toolkit's pointer as the table's pointer type.
template <typename T>
void assign(T& slot, void* symbol) {
  slot = reinterpret_cast<T>(symbol);
}

}  // namespace

int iLookUpVendorFunctions(const wxDynamicLibrary& library, TVexorFunctions& table) {
  static const char* const names[VEXOR_VENDOR_FUNCTION_COUNT] = VEXOR_VENDOR_FUNCTION_NAMES;
  // Names are looked up in this order (the toolkit's records of missing ones
  // follow it): the device log reader right after the policy setters, although
  // the table keeps it after the storage functions.
  static const int lookUpOrder[VEXOR_VENDOR_FUNCTION_COUNT] = {0, 1, 2, 3, 4, 8, 5, 6, 7, 9, 10, 11, 12, 13, 14};

  void* found[VEXOR_VENDOR_FUNCTION_COUNT] = {};
  for (int index : lookUpOrder) found[index] = library.GetSymbol(names[index]);

  assign(table.u32GetTokenConfig, found[0]);
  assign(table.u32SetMaxLoginFailCnt, found[1]);
  assign(table.u32SetSessionTimeout, found[2]);
  assign(table.u32SetPasswordLengths, found[3]);
  assign(table.u32SetBitOptions, found[4]);
  assign(table.u32FactoryReset, found[5]);
  assign(table.u32BackupStorage, found[6]);
  assign(table.u32RestoreStorage, found[7]);
  assign(table.bReadLogEntries, found[8]);
  assign(table.pOpenPort, found[9]);
  assign(table.vClosePort, found[10]);
  assign(table.bWrite, found[11]);
  assign(table.bRead, found[12]);
  assign(table.pListDevices, found[13]);
  assign(table.vFreeDeviceList, found[14]);

  for (int index = 0; index < VEXOR_VENDOR_FUNCTION_COUNT; ++index)
    if (found[index] == nullptr) return index;
  return -1;
}

/*
 * Copies the serial strings out of the vendor table's C list into a vector, then gives the list
 * back to the table to free.
 */
#include "attacheddevices.h"

#include "vexor/module_loader.h"

std::vector<std::string> AttachedDeviceSerials() {
  std::vector<std::string> serials;
  DeviceSerialList list = gs_vexorFunctions.pListDevices(0x0483, 0xA2AC);
  if (list == nullptr) return serials;  // the listing failed: none
  // The list has no count and ends at a null pointer. Each string is copied, so the result stays
  // valid once the list is freed.
  for (char** serial = list; *serial != nullptr; ++serial) serials.emplace_back(*serial);
  gs_vexorFunctions.vFreeDeviceList(list);
  return serials;
}

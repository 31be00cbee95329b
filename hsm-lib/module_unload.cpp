// Unloading the module file. An application that loads and unloads the module
// (the manager does so for every module it tries) would otherwise leave the
// context behind, unreachable, at every unload. One that unloads it still
// initialised leaves the context, but not its sessions and their login.
#include <hidapi/hidapi.h>

#include "context.h"

__attribute__((destructor)) static void vReleaseContextOnUnload() {
  CContext::vCloseOwnSessionsAtEnd();
  // hidapi keeps its last error text until hid_exit; unloaded with the
  // module, it would be lost, not freed. Only once no device is open.
  if (CContext::bFreeIfUninitialized()) hid_exit();
}

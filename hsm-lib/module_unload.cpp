// Unloading the module file. An application that loads and unloads the module
// (the manager does so for every module it tries) would otherwise leave the
// context behind, unreachable, at every unload. One that unloads it still
// initialised leaves the context, but not its sessions and their login.
#include "context.h"

__attribute__((destructor)) static void vReleaseContextOnUnload() {
  CContext::vCloseOwnSessionsAtEnd();
  CContext::vFreeIfUninitialized();
}

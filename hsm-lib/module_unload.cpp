// Unloading the module file. An application that loads and unloads the module
// (the manager does so for every module it tries) would otherwise leave the
// context behind, unreachable, at every unload.
#include "context.h"

__attribute__((destructor)) static void vReleaseContextOnUnload() { CContext::vFreeIfUninitialized(); }

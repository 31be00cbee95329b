// The module in use: written only by a load for the manager (module_loader.cpp).
#include "vexor/module_loader.h"

void* gs_p11Library = nullptr;
CK_FUNCTION_LIST* g_ptr = nullptr;
TVexorFunctions gs_vexorFunctions = {};

#pragma once

#include "cryptoki.h"

// The module's one function list, returned by C_GetFunctionList.
extern CK_FUNCTION_LIST g_functionList;

/*
 * Hands out two paths fixed at compile time by macros.
 */
#include "manager_environment.h"

namespace testing_support {

std::string builtModulePath() { return VEXOR_MODULE_PATH; }

std::string buildResourcesDir() { return VEXOR_MANAGER_RESOURCES_DIR; }

}  // namespace testing_support

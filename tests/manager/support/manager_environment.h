#pragma once

// What the manager's tests share about its surroundings.
#include <string>

namespace testing_support {

// The application name the manager gives the toolkit.
inline constexpr const char* kApplicationName = "Calderix Device Manager";

// The built libvexor.so and the resources directory of the build tree.
std::string builtModulePath();
std::string buildResourcesDir();

}  // namespace testing_support

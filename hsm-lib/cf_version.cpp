/*
 * Looks the number up in the environment at each call; text that strtod cannot read gives 1673.0.
 */
#include "cf_version.h"

#include <cstdlib>

namespace calder {

double coreFoundationVersionNumber() {
  if (const char* text = std::getenv("VEXOR_CF_VERSION")) {
    char* end = nullptr;
    double value = std::strtod(text, &end);
    if (end != text) return value;
  }
  return 1673.0;
}

}  // namespace calder

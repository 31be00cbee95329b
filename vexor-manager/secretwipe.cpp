#include "secretwipe.h"

#include <algorithm>

void vWipeSecret(std::string& secret) {
  std::fill(secret.begin(), secret.end(), '\0');
  secret.clear();
}

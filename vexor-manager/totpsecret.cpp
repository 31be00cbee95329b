#include "totpsecret.h"

#include <algorithm>

#include "cryptoutils/base32.h"
#include "secret_wipe.h"

bool bDecodeTotpSecret(const std::string& text, std::vector<unsigned char>& secret) {
  // One byte more than a secret may have, so that a longer one shows.
  unsigned char buffer[kMaxTotpSecret + 1] = {};
  const int decoded = base32_decode(text.c_str(), buffer, sizeof buffer);
  const size_t padding = text.find('=');
  const bool whole = padding == std::string::npos || text.find_first_not_of("= \t\r\n-", padding) == std::string::npos;
  const bool ok = decoded >= 1 && static_cast<size_t>(decoded) <= kMaxTotpSecret && whole;
  if (ok) secret.assign(buffer, buffer + decoded);
  calder::vWipeBytes(buffer, sizeof buffer);
  return ok;
}

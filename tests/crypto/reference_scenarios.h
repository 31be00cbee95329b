// The calls of a buffer one byte short, an oversized signature and outputs
// that outgrow one answer, written against a PKCS#11 function list so that
// the same calls run on the device (through the module) and on SoftHSM2,
// the reference token. Each scenario writes what its calls answered, one
// line each: the call, the return value, the length and the output bytes
// (their fingerprint).
#pragma once

#include <p11-kit/pkcs11.h>

#include <functional>
#include <string>
#include <vector>

namespace reference {

// A logged-in read-write session of a token.
struct Token {
  CK_FUNCTION_LIST* p;
  CK_SESSION_HANDLE h;
};

using Transcript = std::vector<std::string>;

struct Scenario {
  const char* name;
  std::function<void(const Token&, Transcript&)> calls;
};

const std::vector<Scenario>& scenarios();

}  // namespace reference

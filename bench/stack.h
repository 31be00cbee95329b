// One PKCS#11 stack under test: the function list an application calls and
// whatever it takes for the calls to reach SoftHSM2 tokens.
#pragma once

#include <p11-kit/pkcs11.h>

#include <string>

namespace bench {

class Stack {
 public:
  virtual ~Stack() = default;

  virtual const std::string& name() const = 0;
  virtual CK_FUNCTION_LIST* functions() = 0;
  // Makes tokens reachable through the stack: the shared token (devices 0)
  // or that many plain tokens (simulated devices for libvexor). The module
  // is not initialised by this.
  virtual void reach(int devices) = 0;
  // Ends what reach started; the module must be finalised before.
  virtual void release() = 0;
};

}  // namespace bench

// One PKCS#11 stack for the C_Initialize benchmarks: the function list an
// application calls, and what it takes for a number of tokens (simulated
// devices for libvexor) to be reachable through it.
#pragma once

#include <p11-kit/pkcs11.h>


namespace bench {

class Stack {
 public:
  virtual ~Stack() = default;

  virtual const char* name() const = 0;
  virtual CK_FUNCTION_LIST* functions() = 0;
  // Makes that many plain tokens reachable; the module is not initialised.
  virtual void reach(int devices) = 0;
  // Ends what reach started; the module must be finalised before.
  virtual void release() = 0;
};

}  // namespace bench

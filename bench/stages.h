// Which stack reaches which plain tokens right now, for the C_Initialize
// benchmarks: entering a stage ends the one before.
#pragma once

#include "stack.h"

namespace bench {

class Stages {
 public:
  ~Stages() { leave(); }

  // The stack reaching `devices` plain tokens, not initialised.
  void enter(Stack& stack, int devices);
  void leave();

 private:
  Stack* stack_ = nullptr;
  int devices_ = -1;
};

}  // namespace bench

// Which stack reaches which tokens right now. The shared token is used by
// one stack at a time: entering a stage ends the one before.
#pragma once

#include <memory>

#include "stack.h"
#include "token_session.h"

namespace bench {

class Stages {
 public:
  ~Stages() { leave(); }

  // The stack on the shared token, initialised, with a user session.
  TokenSession& session(Stack& stack);
  // The stack reaching `devices` plain tokens, not initialised.
  void plain(Stack& stack, int devices);
  void leave();

 private:
  void enter(Stack& stack, int devices);

  Stack* stack_ = nullptr;
  int devices_ = -1;
  std::unique_ptr<TokenSession> session_;
};

}  // namespace bench

#include "stages.h"

namespace bench {

void Stages::enter(Stack& stack, int devices) {
  if (stack_ == &stack && devices_ == devices) return;
  leave();
  stack.reach(devices);
  stack_ = &stack;
  devices_ = devices;
}

TokenSession& Stages::session(Stack& stack) {
  enter(stack, 0);
  if (!session_) session_ = std::make_unique<TokenSession>(stack.functions());
  return *session_;
}

void Stages::plain(Stack& stack, int devices) {
  enter(stack, devices);
  session_.reset();
}

void Stages::leave() {
  session_.reset();
  if (stack_ != nullptr) stack_->release();
  stack_ = nullptr;
  devices_ = -1;
}

}  // namespace bench

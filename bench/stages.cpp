#include "stages.h"

#include "placement.h"

namespace bench {

void Stages::enter(Stack& stack, int devices) {
  if (stack_ == &stack && devices_ == devices) return;
  leave();
  ServerPlacement servers;  // what reach starts runs where servers belong
  stack.reach(devices);
  stack_ = &stack;
  devices_ = devices;
}

void Stages::leave() {
  if (stack_ != nullptr) stack_->release();
  stack_ = nullptr;
  devices_ = -1;
}

}  // namespace bench

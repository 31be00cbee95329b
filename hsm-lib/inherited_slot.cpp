#include "inherited_slot.h"

#include <new>

void vLetGoOfInheritedSlot(std::unique_ptr<TSlot> slot) {
  if (!slot) return;
  if (slot->transport) slot->transport->vLetGo();
  slot->transport.reset();
  // The slot's lock may be held, or waited for, by a thread of the parent,
  // which does not exist here: it is never taken, and not destroyed either,
  // since destroying a lock that a vanished thread holds or waits for is
  // undefined (a condition variable's waits for its waiters for ever). The
  // slot's storage is freed without its destructor; its transport, the only
  // other thing it holds, is gone already.
  TSlot* shell = slot.release();
  ::operator delete(static_cast<void*>(shell));
}

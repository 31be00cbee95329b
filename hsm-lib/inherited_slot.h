#pragma once

#include <memory>

#include "slot.h"

// What a slot that another process made holds, let go of in a forked child
// whose parent goes on using it: the one place that says what that is. Its
// transport's descriptors (the USB device's or the TLS socket, the device
// lock) are closed without a word to the device or the daemon; whatever a
// slot holds beside them is to be let go here as well.
void vLetGoOfInheritedSlot(std::unique_ptr<TSlot> slot);

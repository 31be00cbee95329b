#pragma once

#include <cstdint>

#include "vexor.pb.h"

// One request to the device and its answer, both zeroed, ready to be filled.
struct Request {
  pbCommand command = pbCommand_init_zero;
  pbResponse response = pbResponse_init_zero;
  explicit Request(uint32_t function) { command.function = function; }
};

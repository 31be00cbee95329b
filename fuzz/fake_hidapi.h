#pragma once

// A hidapi stand-in for fuzzing: one device, whose reads come from the fuzz
// input. Chunks are length-prefixed (one byte, taken modulo 65).
#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzz_hid {

// Starts a run over data. With probeAnswered, the channel probe is answered
// (echoing its nonce, channel 0x01020304) before the input is served.
void begin(const uint8_t* data, size_t size, bool probeAnswered);

}  // namespace fuzz_hid

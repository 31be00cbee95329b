#pragma once

// What one exchange with the device can carry. A request and its answer
// share one buffer; the transports' own framing (HID reports, U2FHID frames,
// the TCP header) lies outside it, and each of them carries a message of
// this size whole, so the buffer is the bound either way.

#include <cstddef>

constexpr size_t kExchangeBufferSize = 2048;

// The most output bytes (answer field 3) that an answer carries in the
// buffer beside its other fields, whatever their values: field 1 (rv) and
// field 4 (the stated length), a tag and a varint of at most five bytes
// each, and field 3's own tag and length, a varint of two bytes below 16384.
constexpr size_t kAnswerOutputRoom = kExchangeBufferSize - 2 * (1 + 5) - (1 + 2);

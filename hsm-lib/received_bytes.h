#pragma once

// A reply byte field decoded straight into the caller's buffer, remembering
// whether the field came at all: an absent field is 0 bytes, which the plain
// byte reference cannot tell from a full buffer.
#include "attribute_codec.h"

struct ReceivedBytes {
  DataStruct target{nullptr, 0};
  bool arrived = false;

  unsigned long count() const { return arrived ? target.length : 0; }

  static bool bDecode(pb_istream_t* stream, const pb_field_t* field, void** arg) {
    if (arg == nullptr || *arg == nullptr) return false;
    auto* self = static_cast<ReceivedBytes*>(*arg);
    void* target = &self->target;
    if (!bDecodeData(stream, field, &target)) return false;
    self->arrived = true;
    return true;
  }
};

// Installs the decoder on a callback field: at most capacity bytes into buffer.
inline void vSetReceiveBytes(pb_callback_t& field, ReceivedBytes& sink, void* buffer, unsigned long capacity) {
  vSetDecodeBytes(field, sink.target, buffer, capacity);
  field.funcs.decode = ReceivedBytes::bDecode;
  field.arg = &sink;
}

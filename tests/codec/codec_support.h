/*
 * Byte-vector helpers for codec tests: literals, text and concatenation build wire bytes by hand,
 * and encodeTemplate gets the same kind of bytes from the nanopb encoder.
 */
#pragma once

#include <string>
#include <vector>

#include "attribute_codec.h"
#include "vexor.pb.h"

using Bytes = std::vector<uint8_t>;

inline Bytes bytes(std::initializer_list<int> values) {
  Bytes out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

inline Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The wire bytes of a request carrying only the function code and a template.
inline Bytes encodeTemplate(CK_ATTRIBUTE* attributes, uint32_t count, bool typesOnly = false) {
  pbCommand command = pbCommand_init_zero;
  command.function = FN_CREATE_OBJECT;
  TemplateStruct tmpl{attributes, count};
  command.attributes.funcs.encode = typesOnly ? bEncodeAttribsToRead : bEncodeAttribs;
  // The callback reads tmpl through this pointer during pb_encode, so tmpl has to live until that
  // call returns.
  command.attributes.arg = &tmpl;
  Bytes buffer(2048);
  pb_ostream_t stream = pb_ostream_from_buffer(buffer.data(), buffer.size());
  // A failed encoding, for instance one longer than the buffer, gives an empty vector.
  if (!pb_encode(&stream, pbCommand_fields, &command)) return {};
  buffer.resize(stream.bytes_written);
  return buffer;
}

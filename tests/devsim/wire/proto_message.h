// Generic protobuf wire decoding and encoding, written by hand so that the
// simulator reads the module's bytes independently of the module's codec.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace devsim {

enum WireType : int { kVarint = 0, kFixed64 = 1, kLengthDelimited = 2, kFixed32 = 5 };

// One field as it appeared on the wire. Varint and fixed-width values are in
// `varint`, length-delimited payloads in `bytes`.
struct Field {
  uint32_t tag;
  int wireType;
  uint64_t varint;
  std::vector<uint8_t> bytes;
};

class Message {  // a decoded protobuf message (generic)
 public:
  static Message parse(const std::vector<uint8_t>& raw);  // throws std::runtime_error on malformed input
  bool has(uint32_t tag) const;
  size_t count(uint32_t tag) const;
  uint64_t u(uint32_t tag) const;                  // first varint field of that tag; throws when absent
  std::vector<uint8_t> bytes(uint32_t tag) const;  // first length-delimited field; throws when absent
  Message sub(uint32_t tag) const;                 // first length-delimited field parsed as a message
  std::vector<Message> subs(uint32_t tag) const;   // every field of that tag parsed as a message
  uint32_t function() const { return static_cast<uint32_t>(u(1)); }
  std::vector<Field> fields;                       // wire order
  std::vector<uint8_t> raw;

  // Null when the tag has no field of that wire type.
  const Field* find(uint32_t tag, int wireType) const;
};

// Encodes fields in the given order; the inverse of Message::parse.
std::vector<uint8_t> encodeFields(const std::vector<Field>& fields);

// Builds a message field by field, in call order.
class ProtoWriter {
 public:
  ProtoWriter& varint(uint32_t tag, uint64_t value);
  ProtoWriter& fixed(uint32_t tag, int wireType, uint64_t value);  // kFixed32 or kFixed64
  ProtoWriter& boolean(uint32_t tag, bool value) { return varint(tag, value ? 1 : 0); }
  ProtoWriter& bytes(uint32_t tag, const uint8_t* data, size_t length);
  ProtoWriter& bytes(uint32_t tag, const std::vector<uint8_t>& data) { return bytes(tag, data.data(), data.size()); }
  ProtoWriter& bytes(uint32_t tag, const std::string& text);
  ProtoWriter& message(uint32_t tag, const ProtoWriter& nested) { return bytes(tag, nested.data()); }
  // Appends already encoded fields verbatim.
  ProtoWriter& raw(const std::vector<uint8_t>& encoded);

  const std::vector<uint8_t>& data() const { return out_; }
  bool empty() const { return out_.empty(); }

 private:
  void key(uint32_t tag, int wireType);
  void rawVarint(uint64_t value);
  std::vector<uint8_t> out_;
};

}  // namespace devsim

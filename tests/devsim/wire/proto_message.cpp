/*
 * Reads and writes protobuf wire format without a schema. Parsing turns the bytes into a flat list
 * of fields in wire order, and the accessors search that list by tag and wire type. Nested
 * messages stay plain bytes until sub() or subs() parses them, so errors inside them show up only
 * then. ProtoWriter appends to one buffer, and encodeFields() drives it to turn a field list back
 * into bytes.
 */
#include "proto_message.h"

#include <stdexcept>

namespace devsim {
namespace {

// A cursor over bytes it does not own; the buffer must outlive it. Reads past the end throw.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  bool atEnd() const { return p_ == end_; }

  uint64_t varint() {
    uint64_t value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (p_ == end_) throw std::runtime_error("truncated varint");
      uint8_t byte = *p_++;
      // The tenth byte has room for bit 63 only: 0x01 passes, 0x02 would be bit 64.
      if (shift == 63 && (byte & 0x7E)) throw std::runtime_error("varint overflows 64 bits");
      value |= static_cast<uint64_t>(byte & 0x7F) << shift;
      if (!(byte & 0x80)) return value;
    }
    throw std::runtime_error("varint longer than 10 bytes");
  }

  uint64_t fixed(size_t width) {
    need(width);
    uint64_t value = 0;
    // Least significant byte first: 04 03 02 01 gives 0x01020304.
    for (size_t i = 0; i < width; ++i) value |= static_cast<uint64_t>(p_[i]) << (8 * i);
    p_ += width;
    return value;
  }

  std::vector<uint8_t> take(uint64_t length) {
    need(length);
    std::vector<uint8_t> out(p_, p_ + length);
    p_ += length;
    return out;
  }

 private:
  void need(uint64_t n) const {
    // Compares with the bytes left instead of advancing the pointer, so a huge length from the
    // input cannot overflow it.
    if (n > static_cast<uint64_t>(end_ - p_)) throw std::runtime_error("field runs past the end of the message");
  }
  const uint8_t* p_;
  const uint8_t* end_;
};

}  // namespace

Message Message::parse(const std::vector<uint8_t>& raw) {
  Message m;
  m.raw = raw;
  Reader in(raw.data(), raw.size());
  while (!in.atEnd()) {
    uint64_t key = in.varint();
    uint64_t tag = key >> 3;
    // The upper limit is 2^29 - 1, so the cast to 32 bits below loses nothing.
    if (tag == 0 || tag > 0x1FFFFFFF) throw std::runtime_error("invalid field tag " + std::to_string(tag));
    // Key 0x1A, for example, splits into tag 3 and wire type 2.
    Field f{static_cast<uint32_t>(tag), static_cast<int>(key & 7), 0, {}};
    switch (f.wireType) {
      case kVarint: f.varint = in.varint(); break;
      case kFixed64: f.varint = in.fixed(8); break;
      case kFixed32: f.varint = in.fixed(4); break;
      case kLengthDelimited: f.bytes = in.take(in.varint()); break;
      default: throw std::runtime_error("unsupported wire type " + std::to_string(f.wireType));
    }
    m.fields.push_back(std::move(f));
  }
  return m;
}

// Returns the first match, as a pointer into fields that is valid only while that list is
// unchanged.
const Field* Message::find(uint32_t tag, int wireType) const {
  for (const Field& f : fields)
    if (f.tag == tag && f.wireType == wireType) return &f;
  return nullptr;
}

bool Message::has(uint32_t tag) const { return count(tag) > 0; }

// Ignores the wire type, so has() can be true for a tag on which u() throws.
size_t Message::count(uint32_t tag) const {
  size_t n = 0;
  for (const Field& f : fields) n += f.tag == tag;
  return n;
}

// With repeated fields the first numeric one wins; length-delimited ones with the same tag are
// skipped.
uint64_t Message::u(uint32_t tag) const {
  for (const Field& f : fields)
    if (f.tag == tag && f.wireType != kLengthDelimited) return f.varint;
  throw std::runtime_error("no numeric field " + std::to_string(tag));
}

std::vector<uint8_t> Message::bytes(uint32_t tag) const {
  if (const Field* f = find(tag, kLengthDelimited)) return f->bytes;
  throw std::runtime_error("no length-delimited field " + std::to_string(tag));
}

Message Message::sub(uint32_t tag) const { return parse(bytes(tag)); }

// A single field of this tag with another wire type makes the whole call throw.
std::vector<Message> Message::subs(uint32_t tag) const {
  std::vector<Message> out;
  for (const Field& f : fields) {
    if (f.tag != tag) continue;
    if (f.wireType != kLengthDelimited) throw std::runtime_error("field " + std::to_string(tag) + " is not a message");
    out.push_back(parse(f.bytes));
  }
  return out;
}

std::vector<uint8_t> encodeFields(const std::vector<Field>& fields) {
  ProtoWriter w;
  for (const Field& f : fields) {
    switch (f.wireType) {
      case kVarint: w.varint(f.tag, f.varint); break;
      case kLengthDelimited: w.bytes(f.tag, f.bytes); break;
      // Any wire type other than the fixed ones makes fixed() throw.
      default: w.fixed(f.tag, f.wireType, f.varint); break;
    }
  }
  return w.data();
}

// Low seven bits first, with the top bit set while more follow: 128 becomes 80 01. Zero still
// takes one byte.
void ProtoWriter::rawVarint(uint64_t value) {
  while (value >= 0x80) {
    out_.push_back(static_cast<uint8_t>(value | 0x80));
    value >>= 7;
  }
  out_.push_back(static_cast<uint8_t>(value));
}

void ProtoWriter::key(uint32_t tag, int wireType) {
  rawVarint((static_cast<uint64_t>(tag) << 3) | static_cast<uint64_t>(wireType));
}

ProtoWriter& ProtoWriter::varint(uint32_t tag, uint64_t value) {
  key(tag, kVarint);
  rawVarint(value);
  return *this;
}

ProtoWriter& ProtoWriter::fixed(uint32_t tag, int wireType, uint64_t value) {
  // Checked before the key is written, so a refused call leaves the buffer unchanged.
  if (wireType != kFixed32 && wireType != kFixed64) throw std::invalid_argument("not a fixed-width wire type");
  key(tag, wireType);
  // For a 32-bit field the upper half of value is dropped.
  for (int i = 0; i < (wireType == kFixed64 ? 8 : 4); ++i) out_.push_back(static_cast<uint8_t>(value >> (8 * i)));
  return *this;
}

ProtoWriter& ProtoWriter::bytes(uint32_t tag, const uint8_t* data, size_t length) {
  key(tag, kLengthDelimited);
  rawVarint(length);
  out_.insert(out_.end(), data, data + length);
  return *this;
}

ProtoWriter& ProtoWriter::bytes(uint32_t tag, const std::string& text) {
  return bytes(tag, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// Adds no key or length, so the caller has to pass complete encoded fields.
ProtoWriter& ProtoWriter::raw(const std::vector<uint8_t>& encoded) {
  out_.insert(out_.end(), encoded.begin(), encoded.end());
  return *this;
}

}  // namespace devsim

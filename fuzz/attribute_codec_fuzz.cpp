// Templates built from the input, encoded into a bounded request and decoded
// back as a reply would be.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "attribute_codec.h"
#include "vexor.pb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Each entry: 4 bytes of type, 1 byte of flags/length, then that many value bytes.
  std::vector<CK_ATTRIBUTE> entries;
  std::vector<std::vector<uint8_t>> values;
  values.reserve(64);
  size_t at = 0;
  while (at + 5 <= size && entries.size() < 64) {
    CK_ATTRIBUTE_TYPE type =
        data[at] | data[at + 1] << 8 | data[at + 2] << 16 | static_cast<CK_ULONG>(data[at + 3]) << 24;
    // An array attribute's value is a host template of CK_ATTRIBUTE records
    // (pointers included): the caller vouches for it, so the fuzzer must not
    // hand raw bytes in its place.
    type &= ~CKF_ARRAY_ATTRIBUTE;
    const uint8_t control = data[at + 4];
    at += 5;
    size_t length = control & 0x3F;
    if (length > size - at) length = size - at;
    values.emplace_back(data + at, data + at + length);
    at += length;
    const bool nullValue = control & 0x40;
    entries.push_back({type, nullValue ? nullptr : values.back().data(),
                       (control & 0x80) ? static_cast<CK_ULONG>(length) + 7 * nullValue : length});
  }

  const bool typesOnly = size > 0 && (data[size - 1] & 1);
  std::vector<uint8_t> wire(size > 0 ? 64 + data[0] * 8 : 64);
  pbCommand command = pbCommand_init_zero;
  command.function = 1;
  TemplateStruct tmpl{entries.data(), static_cast<uint32_t>(entries.size())};
  command.attributes.funcs.encode = typesOnly ? bEncodeAttribsToRead : bEncodeAttribs;
  command.attributes.arg = &tmpl;
  pb_ostream_t out = pb_ostream_from_buffer(wire.data(), wire.size());
  if (!pb_encode(&out, pbCommand_fields, &command)) return 0;

  // The request's attributes read back as reply attributes (same wire shape).
  pbCommand echoed = pbCommand_init_zero;
  CallStruct set{};
  echoed.attributes.funcs.decode = bDecodeAttributesAlloc;
  echoed.attributes.arg = &set;
  pb_istream_t in = pb_istream_from_buffer(wire.data(), out.bytes_written);
  pb_decode(&in, pbCommand_fields, &echoed);
  vFreeCallStruct(&set);
  return 0;
}

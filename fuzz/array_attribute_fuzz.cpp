// An array attribute's value as a device answers it (CKA_WRAP_TEMPLATE and
// the like, in their carried form), decoded as C_GetAttributeValue decodes
// it and copied into a caller's template of nested entries: size queries,
// buffers too small, buffers that fit, nested entries without buffers.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "attribute_codec.h"
#include "template_copy.h"
#include "vexor.pb.h"

namespace {

constexpr size_t kNestedEntries = 8;

void appendVarint(std::vector<uint8_t>& out, uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<uint8_t>(value));
}

}  // namespace

// Every byte the copy wrote is read, so that a write beyond a buffer shows.
volatile uint8_t g_sink;

// Input: a setup byte (which nested entries get buffers, and how large),
// then the carried value.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t setup = data[0];
  const size_t nestedCount = data[1] % (kNestedEntries + 1);
  data += 2;
  size -= 2;

  // The device's answer: one pbAttribute of an array type with the value.
  std::vector<uint8_t> wire;
  wire.push_back(0x08);
  appendVarint(wire, CKA_WRAP_TEMPLATE);
  wire.push_back(0x10);
  appendVarint(wire, (setup & 0x80) ? 0xFFFFFFFFu : size);
  wire.push_back(0x1A);
  appendVarint(wire, size);
  wire.insert(wire.end(), data, data + size);

  CallStruct decoded{};
  void* arg = &decoded;
  pb_istream_t stream = pb_istream_from_buffer(wire.data(), wire.size());
  if (!bDecodeAttributesAlloc(&stream, nullptr, &arg)) {
    vFreeCallStruct(&decoded);
    return 0;
  }

  // The caller's template: a size query, or nested entries of which some
  // have buffers (of a size the setup chooses) and some ask for sizes only.
  CK_ATTRIBUTE nested[kNestedEntries] = {};
  std::vector<std::vector<uint8_t>> buffers(kNestedEntries);
  const size_t bufferSize = static_cast<size_t>((setup >> 2) & 0x0F) * 3;
  for (size_t i = 0; i < kNestedEntries; ++i) {
    if ((setup >> (i % 2)) & 1) {
      buffers[i].assign(bufferSize, 0);
      nested[i].pValue = bufferSize > 0 ? buffers[i].data() : nullptr;
      nested[i].ulValueLen = bufferSize;
    }
  }
  const bool sizeQuery = (setup & 0x40) != 0;
  CK_ATTRIBUTE entry{CKA_WRAP_TEMPLATE, sizeQuery ? nullptr : nested, nestedCount * sizeof(CK_ATTRIBUTE)};
  rvCopyToTemplate(decoded, &entry, 1, CKR_OK);

  for (size_t i = 0; i < kNestedEntries; ++i) {
    if (nested[i].pValue == nullptr || nested[i].ulValueLen == CK_UNAVAILABLE_INFORMATION) continue;
    const size_t length = nested[i].ulValueLen < buffers[i].size() ? nested[i].ulValueLen : buffers[i].size();
    for (size_t b = 0; b < length; ++b) g_sink ^= static_cast<const uint8_t*>(nested[i].pValue)[b];
  }
  vFreeCallStruct(&decoded);
  return 0;
}

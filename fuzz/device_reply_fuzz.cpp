// A device reply decoded the ways the module's calls set up the decoder:
// attributes into a CallStruct, data into a caller's buffer or a heap copy,
// token and session records; and the walk over its fields that looks for an
// output its call never gets.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "answer_fields.h"
#include "attribute_codec.h"
#include "vexor.pb.h"

// Every decoded value byte is read, so that a length beyond the buffer shows.
volatile uint8_t g_sink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t setup = data[0];
  ++data;
  --size;

  pbResponse response = pbResponse_init_zero;
  CallStruct attributes{};
  DataStruct heap = {nullptr, 0};
  DataStruct caller;
  unsigned char buffer[256];

  response.attributes.funcs.decode = bDecodeAttributesAlloc;
  response.attributes.arg = &attributes;
  if (setup & 1) {
    response.data.funcs.decode = bDecodeOwnedDataAlloc;
    response.data.arg = &heap;
  } else {
    vSetDecodeBytes(response.data, caller, (setup & 2) ? buffer : nullptr, setup);
  }

  pb_istream_t stream = pb_istream_from_buffer(data, size);
  if (pb_decode(&stream, pbResponse_fields, &response)) {
    // What the exchange checks of a decoded answer, for the function code of
    // the set-up byte, and what the calls read back afterwards.
    g_sink ^= static_cast<uint8_t>(u32ForeignAnswerField(setup, data, size));
    CK_ULONG number;
    CK_BBOOL flag;
    bGetLong(&attributes, CKA_KEY_TYPE, &number);
    bGetBool(&attributes, CKA_TOKEN, &flag);
    for (unsigned i = 0; i < attributes.count; ++i) {
      const CK_ATTRIBUTE& entry = attributes.entries[i];
      if (entry.pValue != nullptr && entry.ulValueLen != 0xFFFFFFFF) {
        for (CK_ULONG b = 0; b < entry.ulValueLen; ++b) g_sink ^= static_cast<const uint8_t*>(entry.pValue)[b];
      }
    }
  }
  vFreeCallStruct(&attributes);
  std::free(heap.data);
  return 0;
}

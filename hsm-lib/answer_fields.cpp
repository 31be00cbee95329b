/*
 * Scans an encoded device answer for an output field that its call does not return. The function
 * code selects a mask of permitted output fields, and its complement within the five known ones is
 * what the scan looks for. Only top-level tags are read and values are skipped, so nothing is
 * allocated or stored.
 */
#include "answer_fields.h"

#include <pb_decode.h>

#include "vexor.pb.h"

namespace {

constexpr uint32_t bit(uint32_t tag) { return uint32_t{1} << tag; }

constexpr uint32_t kOutputFields = bit(pbResponse_data_tag) | bit(pbResponse_attributes_tag) |
                                   bit(pbResponse_sessionInfo_tag) | bit(pbResponse_tokenInfo_tag) |
                                   bit(pbResponse_config_tag);

// The output fields the call may get. The numbers (handles, a length) are
// not counted: a device may well state them where the call reads none.
uint32_t u32OutputFieldsOf(uint32_t function) {
  switch (function) {
    case FN_ENCRYPT:
    case FN_DECRYPT:
    case FN_ENCRYPT_UPDATE:
    case FN_DECRYPT_UPDATE:
    case FN_ENCRYPT_FINAL:
    case FN_DECRYPT_FINAL:
    case FN_SIGN:
    case FN_SIGN_FINAL:
    case FN_DIGEST_FINAL:
    case FN_FIND_OBJECTS:
    case FN_GENERATE_RANDOM:
    case FN_WRAP_KEY:
    case FN_READ_LOG_ENTRIES:
    case FN_BACKUP_STORAGE:
    case FN_GET_BITCOIN_PUB:
    case FN_SIGN_BITCOIN_HASH:
      return bit(pbResponse_data_tag);
    case FN_GET_ATTRIBUTE_VALUE:
      return bit(pbResponse_attributes_tag);
    case FN_GET_SESSION_INFO:
      return bit(pbResponse_sessionInfo_tag);
    case FN_GET_TOKEN_INFO:
      return bit(pbResponse_tokenInfo_tag);
    case FN_GET_TOKEN_CONFIG:
      return bit(pbResponse_config_tag);
    default:
      return 0;
  }
}

}  // namespace

uint32_t u32ForeignAnswerField(uint32_t function, const unsigned char* answer, size_t length) {
  // For FN_SIGN only the data field is permitted, leaving four foreign; an unlisted function has
  // all five foreign.
  const uint32_t foreign = kOutputFields & ~u32OutputFieldsOf(function);
  pb_istream_t stream = pb_istream_from_buffer(answer, length);
  pb_wire_type_t type;
  uint32_t tag;
  bool eof;
  // Ends at the end of the input and also on a malformed tag; both give 0.
  while (pb_decode_tag(&stream, &type, &tag, &eof)) {
    // The range test must come first, since shifting a 32-bit value by 32 or more is undefined.
    if (tag < 32 && (foreign & bit(tag)) != 0) return tag;
    if (!pb_skip_field(&stream, type)) return 0;
  }
  return 0;
}

/*
 * Moves byte strings and attribute templates between PKCS#11 structures and nanopb callback
 * fields. When encoding, each template entry becomes one submessage, whose form (number, boolean,
 * carried array or plain bytes) follows from the attribute type. When decoding, each incoming
 * attribute is appended to a CallStruct, which the find and get functions search and
 * vFreeCallStruct releases. The set must start with a count of 0. Decoded values are heap copies,
 * except booleans, which point at two shared constants and are recognised by address when freeing.
 */
#include "attribute_codec.h"

#include <cstdlib>
#include <cstring>

#include "array_attribute.h"
#include "vexor.pb.h"

extern "C" {

// The address matters as well as the value: isAttribOnHeap compares pointers with these two
// objects, so a copy of them would be taken for heap memory.
const CK_BBOOL s_TRUE = CK_TRUE;
const CK_BBOOL s_FALSE = CK_FALSE;
}

namespace {

// Limits bDecodeDataAlloc only; bDecodeValueAlloc accepts larger fields.
constexpr size_t kMaxAllocatedField = 2048;
constexpr uint32_t kUnavailableLength = 0xFFFFFFFF;

// Types are compared as signed 32-bit numbers, so vendor-defined ones are negative. The vendor
// case label needs the same cast to match.
bool inBoolTable(int32_t type) {
  switch (type) {
    case CKA_TOKEN:
    case CKA_PRIVATE:
    case CKA_TRUSTED:
    case CKA_EXTRACTABLE:
    case CKA_LOCAL:
    case CKA_NEVER_EXTRACTABLE:
    case CKA_ALWAYS_SENSITIVE:
    case CKA_MODIFIABLE:
    case CKA_COPYABLE:
    case CKA_DESTROYABLE:
    case CKA_ALWAYS_AUTHENTICATE:
    case CKA_WRAP_WITH_TRUSTED:
    case static_cast<int32_t>(CKA_VENDOR_DEFINED + 2):
      return true;
    default:
      return type >= static_cast<int32_t>(CKA_SENSITIVE) && type <= static_cast<int32_t>(CKA_DERIVE);
  }
}

bool inLongTable(int32_t type) {
  switch (type) {
    case CKA_CLASS:
    case CKA_CERTIFICATE_TYPE:
    case CKA_CERTIFICATE_CATEGORY:
    case CKA_JAVA_MIDP_SECURITY_DOMAIN:
    case CKA_NAME_HASH_ALGORITHM:
    case CKA_KEY_TYPE:
    case CKA_MODULUS_BITS:
    case CKA_VALUE_LEN:
    case CKA_KEY_GEN_MECHANISM:
      return true;
    default:
      return false;
  }
}

// The first four bytes of a little-endian CK_ULONG; a shorter value is read
// only as far as it goes.
uint32_t lowWord(const void* value, CK_ULONG length) {
  // Starting from zero pads a short value: the single byte 05 reads as 5. An 8-byte value loses
  // its upper half.
  uint32_t word = 0;
  std::memcpy(&word, value, length < sizeof word ? length : sizeof word);
  return word;
}

const CK_ATTRIBUTE* firstOfType(CallStruct* set, CK_ATTRIBUTE_TYPE type) {
  unsigned char index;
  return bFindAttrib(set, type, &index) ? &set->entries[index] : nullptr;
}

}  // namespace

extern "C" {

bool bEncodeData(pb_ostream_t* stream, const pb_field_t* field, void* const* arg) {
  if (arg == nullptr || *arg == nullptr) return false;
  const DataStruct* ref = static_cast<const DataStruct*>(*arg);
  // Null data with length 0 is allowed and sends an empty field.
  if (ref->data == nullptr && ref->length != 0) return false;
  return pb_encode_tag_for_field(stream, field) && pb_encode_string(stream, ref->data, ref->length);
}

bool bDecodeData(pb_istream_t* stream, const pb_field_t*, void** arg) {
  if (arg == nullptr || *arg == nullptr) return false;
  DataStruct* ref = static_cast<DataStruct*>(*arg);
  const size_t size = stream->bytes_left;
  if (size > ref->length) return false;
  if (!pb_read(stream, ref->data, size)) return false;  // a null buffer skips the bytes
  // The capacity is overwritten by the received size, so it must be set again before the record is
  // reused. With capacity 64, a 20-byte field leaves 20, and a repeated field of 30 bytes then
  // fails.
  ref->length = static_cast<uint32_t>(size);
  return true;
}

bool bDecodeDataAlloc(pb_istream_t* stream, const pb_field_t*, void** arg) {
  if (arg == nullptr || *arg == nullptr) return false;
  DataStruct* ref = static_cast<DataStruct*>(*arg);
  const size_t size = stream->bytes_left;
  if (size > kMaxAllocatedField) return false;
  // An empty field gives a null pointer and length 0. On failure the record keeps its previous
  // contents.
  unsigned char* buffer = nullptr;
  if (size > 0) {
    buffer = static_cast<unsigned char*>(std::malloc(size));
    if (buffer == nullptr) return false;
    if (!pb_read(stream, buffer, size)) {
      std::free(buffer);
      return false;
    }
  }
  // The pointer already in the record is the caller's: never freed here.
  ref->data = buffer;
  ref->length = static_cast<uint32_t>(size);
  return true;
}

// Here *arg is itself the slot that receives the pointer, so it may be null on entry. The size is
// not reported; a caller that needs it must read bytes_left beforehand, as bDecodeOwnedValue does.
bool bDecodeValueAlloc(pb_istream_t* stream, const pb_field_t*, void** arg) {
  if (arg == nullptr) return false;
  const size_t size = stream->bytes_left;
  void* buffer = nullptr;
  if (size > 0) {
    buffer = std::malloc(size);
    if (buffer == nullptr) return false;
    if (!pb_read(stream, static_cast<pb_byte_t*>(buffer), size)) {
      std::free(buffer);
      return false;
    }
  }
  // What the slot held is the caller's: never freed here.
  *arg = buffer;
  return true;
}

bool bEncodeAttribValue(pb_ostream_t* stream, const pb_field_t* field, void* const* arg) {
  if (arg == nullptr || *arg == nullptr) return false;
  const CK_ATTRIBUTE* attribute = static_cast<const CK_ATTRIBUTE*>(*arg);
  if (!pb_encode_tag_for_field(stream, field)) return false;
  // A null pointer gives an empty value whatever ulValueLen says, which is what a size-only entry
  // from bEncodeAttribs relies on.
  if (attribute->pValue == nullptr) return pb_encode_string(stream, nullptr, 0);
  if (attribute->ulValueLen > UINT32_MAX) return false;
  return pb_encode_string(stream, static_cast<const pb_byte_t*>(attribute->pValue), attribute->ulValueLen);
}

bool bEncodeAttribsToRead(pb_ostream_t* stream, const pb_field_t* field, void* const* arg) {
  if (arg == nullptr || *arg == nullptr) return false;
  const TemplateStruct* tmpl = static_cast<const TemplateStruct*>(*arg);
  for (uint32_t i = 0; i < tmpl->count; ++i) {
    pbAttribute attribute = pbAttribute_init_zero;
    attribute.type = static_cast<uint32_t>(tmpl->attributes[i].type);
    // nanopb encodes a submessage twice, first to measure and then to write. Encode callbacks must
    // therefore produce the same bytes both times, and the template must not change meanwhile.
    if (!pb_encode_tag_for_field(stream, field) || !pb_encode_submessage(stream, pbAttribute_fields, &attribute))
      return false;
  }
  return true;
}

// The order of the cases matters: null pointers and zero lengths are handled first, so the number
// and boolean cases always have at least one byte to read. One entry that cannot be encoded fails
// the whole template.
bool bEncodeAttribs(pb_ostream_t* stream, const pb_field_t* field, void* const* arg) {
  if (arg == nullptr || *arg == nullptr) return false;
  const TemplateStruct* tmpl = static_cast<const TemplateStruct*>(*arg);
  for (uint32_t i = 0; i < tmpl->count; ++i) {
    CK_ATTRIBUTE* entry = &tmpl->attributes[i];
    pbAttribute attribute = pbAttribute_init_zero;
    attribute.type = static_cast<uint32_t>(entry->type);
    if (entry->pValue == nullptr) {
      // A size-only entry: the length, and an empty value when it is not 0.
      attribute.has_valueLen = true;
      attribute.valueLen = static_cast<uint32_t>(entry->ulValueLen);
      if (entry->ulValueLen != 0) {
        attribute.value.funcs.encode = bEncodeAttribValue;
        attribute.value.arg = entry;
      }
    } else if (entry->ulValueLen == 0) {
      attribute.has_valueLen = true;
      attribute.valueLen = 0;
    } else if (isLongType(entry->type)) {
      attribute.has_ulongValue = true;
      // Only the low 32 bits travel.
      attribute.ulongValue = lowWord(entry->pValue, entry->ulValueLen);
    } else if (isBoolType(entry->type)) {
      attribute.has_boolValue = true;
      attribute.boolValue = *static_cast<const CK_BYTE*>(entry->pValue) != 0;
    } else if (isArrayAttribute(entry->type)) {
      // Its records hold host addresses: the nested values travel carried.
      uint32_t carried;
      if (!bCarriedArrayLength(entry, &carried)) return false;
      attribute.has_valueLen = true;
      // States the carried size, not ulValueLen: two records with one 5-byte value give 53, not
      // 48.
      attribute.valueLen = carried;
      attribute.value.funcs.encode = bEncodeCarriedArray;
      attribute.value.arg = entry;
    } else {
      attribute.has_valueLen = true;
      // A length above 32 bits is cut here, but bEncodeAttribValue then refuses it, so the
      // encoding fails.
      attribute.valueLen = static_cast<uint32_t>(entry->ulValueLen);
      attribute.value.funcs.encode = bEncodeAttribValue;
      attribute.value.arg = entry;
    }
    if (!pb_encode_tag_for_field(stream, field) || !pb_encode_submessage(stream, pbAttribute_fields, &attribute))
      return false;
  }
  return true;
}

// Handles one attribute submessage per call and appends one entry. Until the entry takes it over,
// the received value belongs to this function, so each path must either free it or store it.
bool bDecodeAttributesAlloc(pb_istream_t* stream, const pb_field_t*, void** arg) {
  if (arg == nullptr || *arg == nullptr) return false;
  CallStruct* set = static_cast<CallStruct*>(*arg);

  pbAttribute attribute = pbAttribute_init_zero;
  DataStruct value = {nullptr, 0};
  attribute.value.funcs.decode = bDecodeOwnedValue;
  attribute.value.arg = &value;
  if (!pb_decode(stream, pbAttribute_fields, &attribute)) {
    std::free(value.data);
    return false;
  }

  // An attribute that comes without a boolean value sets its flag to false. If a type is repeated,
  // the last one decides the flag, while bFindAttrib returns the first entry.
  const CK_BBOOL flag = attribute.has_boolValue && attribute.boolValue ? CK_TRUE : CK_FALSE;
  switch (attribute.type) {
    case CKA_SENSITIVE:
      set->sensitive = flag;
      break;
    case CKA_PRIVATE:
      set->bPrivate = flag;
      break;
    case CKA_TOKEN:
      set->token = flag;
      break;
    default:
      break;
  }

  // A 41st attribute fails the decoding instead of being dropped.
  if (set->count >= kMaxCallAttributes) {
    std::free(value.data);
    return false;
  }
  CK_ATTRIBUTE& entry = set->entries[set->count];
  entry.type = attribute.type;
  // A number takes precedence over a boolean, and both over bytes; bytes that came along are
  // freed. The number is stored in four bytes, a size that bParseLong accepts.
  if (attribute.has_ulongValue) {
    std::free(value.data);
    uint32_t* number = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t)));
    if (number == nullptr) return false;
    *number = attribute.ulongValue;
    entry.pValue = number;
    entry.ulValueLen = sizeof(uint32_t);
  } else if (attribute.has_boolValue) {
    std::free(value.data);
    entry.pValue = const_cast<CK_BBOOL*>(attribute.boolValue ? &s_TRUE : &s_FALSE);
    entry.ulValueLen = 1;
  } else {
    // The stated length must be the bytes that came, unless the device says
    // the value is not available; nothing is ever read past what arrived.
    const uint32_t stated = attribute.has_valueLen ? attribute.valueLen : value.length;
    // Tested before the comparison, since this marker does not match the number of bytes received.
    // It is stored as the 32-bit value, not widened to CK_UNAVAILABLE_INFORMATION.
    if (stated == kUnavailableLength) {
      std::free(value.data);
      entry.pValue = nullptr;
      entry.ulValueLen = kUnavailableLength;
    } else if (stated != value.length) {
      std::free(value.data);
      return false;
    } else {
      entry.pValue = value.data;
      entry.ulValueLen = value.length;
    }
  }
  // Raised only once the entry is complete, so vFreeCallStruct does not touch an entry whose
  // decoding failed.
  ++set->count;
  return true;
}

void vFreeCallStruct(CallStruct* set) {
  if (set == nullptr) return;
  // The count is a byte and could exceed the array, so it is capped at 40.
  const unsigned count = set->count < kMaxCallAttributes ? set->count : kMaxCallAttributes;
  for (unsigned i = 0; i < count; ++i) {
    CK_ATTRIBUTE& entry = set->entries[i];
    if (entry.pValue != nullptr && isAttribOnHeap(&entry)) std::free(entry.pValue);
    // Clearing the pointer makes a second call harmless. The count stays, so it must be reset
    // before the set is filled again.
    entry.pValue = nullptr;
  }
}

// Returns the first match; index is left untouched when there is none.
bool bFindAttrib(CallStruct* set, CK_ATTRIBUTE_TYPE type, unsigned char* index) {
  if (set == nullptr || index == nullptr) return false;
  const unsigned count = set->count < kMaxCallAttributes ? set->count : kMaxCallAttributes;
  for (unsigned i = 0; i < count; ++i) {
    if (set->entries[i].type == type) {
      *index = static_cast<unsigned char>(i);
      return true;
    }
  }
  return false;
}

// False covers both a missing attribute and one whose length is not that of a number.
bool bGetLong(CallStruct* set, CK_ATTRIBUTE_TYPE type, CK_ULONG* out) {
  const CK_ATTRIBUTE* entry = firstOfType(set, type);
  return entry != nullptr && bParseLong(out, entry);
}

bool bGetBool(CallStruct* set, CK_ATTRIBUTE_TYPE type, CK_BBOOL* out) {
  const CK_ATTRIBUTE* entry = firstOfType(set, type);
  return entry != nullptr && bParseBool(out, entry);
}

bool bParseBool(CK_BBOOL* out, const CK_ATTRIBUTE* attribute) {
  if (out == nullptr || attribute == nullptr || attribute->ulValueLen != 1 || attribute->pValue == nullptr)
    return false;
  *out = *static_cast<const CK_BYTE*>(attribute->pValue) != 0 ? CK_TRUE : CK_FALSE;
  return true;
}

// Accepts the host's CK_ULONG and the four-byte form that bDecodeAttributesAlloc stores. Copying
// avoids any alignment requirement on pValue.
bool bParseLong(CK_ULONG* out, const CK_ATTRIBUTE* attribute) {
  if (out == nullptr || attribute == nullptr || attribute->pValue == nullptr) return false;
  if (attribute->ulValueLen == sizeof(CK_ULONG)) {
    std::memcpy(out, attribute->pValue, sizeof(CK_ULONG));
    return true;
  }
  if (attribute->ulValueLen == sizeof(uint32_t)) {
    uint32_t word;
    std::memcpy(&word, attribute->pValue, sizeof word);
    *out = word;
    return true;
  }
  return false;
}

// A null pointer also counts as heap here, so callers check for null separately.
bool isAttribOnHeap(const CK_ATTRIBUTE* attribute) {
  return attribute->pValue != &s_TRUE && attribute->pValue != &s_FALSE;
}

bool isBoolType(CK_ATTRIBUTE_TYPE type) { return inBoolTable(static_cast<int32_t>(type)); }

bool isLongType(CK_ATTRIBUTE_TYPE type) { return inLongTable(static_cast<int32_t>(type)); }

}  // extern "C"

// bDecodeDataAlloc overwrites the pointer, so the earlier one is saved first. It is freed only
// after success; on failure the record still holds it for its owner to free. The pointer must be
// null or come from malloc.
bool bDecodeOwnedDataAlloc(pb_istream_t* stream, const pb_field_t* field, void** arg) {
  if (arg == nullptr || *arg == nullptr) return false;
  DataStruct* ref = static_cast<DataStruct*>(*arg);
  unsigned char* earlier = ref->data;
  if (!bDecodeDataAlloc(stream, field, arg)) return false;
  std::free(earlier);
  return true;
}

bool bDecodeOwnedValue(pb_istream_t* stream, const pb_field_t* field, void** arg) {
  if (arg == nullptr || *arg == nullptr) return false;
  DataStruct* ref = static_cast<DataStruct*>(*arg);
  // Taken before decoding, which consumes the stream and does not return the size.
  const size_t size = stream->bytes_left;
  if (size > UINT32_MAX) return false;
  void* value = nullptr;
  if (!bDecodeValueAlloc(stream, field, &value)) return false;
  // Reached only after success, so a failed repeat leaves the earlier value in place for
  // bDecodeAttributesAlloc to free.
  std::free(ref->data);
  ref->data = static_cast<unsigned char*>(value);
  ref->length = static_cast<uint32_t>(size);
  return true;
}

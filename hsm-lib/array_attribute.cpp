/*
 * Converts a template of nested attributes to the byte form the device exchanges, and back.
 * Encoding takes two passes over the caller's entries: bCarriedArrayLength checks them and sums
 * the size, which has to precede the bytes, then bEncodeCarriedArray writes the records and after
 * them the values. Parsing copies no values, so its results point into the input and last only as
 * long as it does.
 */
#include "array_attribute.h"

#include <cstring>

#include "device_numbers.h"

static_assert(sizeof(CK_ATTRIBUTE) == kArrayRecordSize, "a carried record has the host CK_ATTRIBUTE layout");

namespace {

uint64_t readWord(const unsigned char* bytes) {
  uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

void writeRecord(unsigned char* record, uint64_t type, uint64_t offset, uint64_t length) {
  std::memcpy(record, &type, 8);
  std::memcpy(record + 8, &offset, 8);
  std::memcpy(record + 16, &length, 8);
}

// The size sum, the offsets and the value writes all rely on this one test; if they disagreed, the
// length prefix or the offsets would no longer match the bytes sent.
bool carriesValue(const CK_ATTRIBUTE& nested) {
  return nested.pValue != nullptr && nested.ulValueLen != 0 && nested.ulValueLen != CK_UNAVAILABLE_INFORMATION;
}

}  // namespace

bool bCarriedArrayLength(const CK_ATTRIBUTE* attribute, uint32_t* length) {
  if (attribute->ulValueLen % kArrayRecordSize != 0) return false;
  const size_t count = attribute->ulValueLen / kArrayRecordSize;
  const auto* nested = static_cast<const CK_ATTRIBUTE*>(attribute->pValue);
  uint64_t total = attribute->ulValueLen;
  for (size_t i = 0; i < count; ++i) {
    if (isArrayAttribute(nested[i].type)) return false;
    if (carriesValue(nested[i])) total += nested[i].ulValueLen;
    if (total > UINT32_MAX) return false;
  }
  *length = static_cast<uint32_t>(total);
  return true;
}

bool bEncodeCarriedArray(pb_ostream_t* stream, const pb_field_t* field, void* const* arg) {
  if (arg == nullptr || *arg == nullptr) return false;
  const CK_ATTRIBUTE* attribute = static_cast<const CK_ATTRIBUTE*>(*arg);
  uint32_t total;
  if (!bCarriedArrayLength(attribute, &total)) return false;
  if (!pb_encode_tag_for_field(stream, field) || !pb_encode_varint(stream, total)) return false;

  const size_t count = attribute->ulValueLen / kArrayRecordSize;
  const auto* nested = static_cast<const CK_ATTRIBUTE*>(attribute->pValue);
  // With two values of 4 and 10 bytes, the records fill 48 bytes, the offsets are 48 and 52, and
  // the total is 62.
  uint64_t offset = attribute->ulValueLen;
  for (size_t i = 0; i < count; ++i) {
    unsigned char record[kArrayRecordSize];
    const bool carried = carriesValue(nested[i]);
    writeRecord(record, nested[i].type, carried ? offset : 0, nested[i].ulValueLen);
    if (carried) offset += nested[i].ulValueLen;
    if (!pb_write(stream, record, sizeof record)) return false;
  }
  for (size_t i = 0; i < count; ++i) {
    if (carriesValue(nested[i]) &&
        !pb_write(stream, static_cast<const pb_byte_t*>(nested[i].pValue), nested[i].ulValueLen))
      return false;
  }
  return true;
}

bool bParseCarriedArray(const unsigned char* bytes, size_t length, std::vector<TNestedAttribute>& nested) {
  // After a false return, the list may still hold the entries read before the bad record.
  nested.clear();
  // The records end where the first value begins, or with the bytes.
  size_t recordsEnd = length;
  for (size_t at = 0; at + kArrayRecordSize <= recordsEnd; at += kArrayRecordSize) {
    const uint64_t type = readWord(bytes + at);
    const uint64_t offset = readWord(bytes + at + 8);
    uint64_t size = readWord(bytes + at + 16);
    const bool unavailable = size == CK_UNAVAILABLE_INFORMATION || size == kUnavailable32;
    const unsigned char* value = nullptr;
    if (offset != 0) {
      // Comparing offset with length first keeps the subtraction from wrapping.
      if (unavailable || offset > length || size > length - offset) return false;
      if (offset < recordsEnd) recordsEnd = static_cast<size_t>(offset);
      value = bytes + offset;
    }
    nested.push_back({static_cast<CK_ATTRIBUTE_TYPE>(type), unavailable ? CK_UNAVAILABLE_INFORMATION : size, value});
  }
  if (recordsEnd % kArrayRecordSize != 0) return false;
  // A value that starts inside the records would overlap them.
  for (const TNestedAttribute& entry : nested) {
    // Example: a second record with offset 24 lowers recordsEnd to 24, which passes the remainder
    // test, but two records were read and 24 is below 48.
    if (entry.value != nullptr && entry.value < bytes + nested.size() * kArrayRecordSize) return false;
  }
  return true;
}

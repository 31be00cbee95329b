#include "template_copy.h"

#include <cstring>
#include <vector>

#include "array_attribute.h"
#include "device_numbers.h"

namespace {

// What one template entry came to.
enum class TFill { Filled, TooSmall, Malformed };

// The first four bytes of an integer value as it came (fewer when fewer came).
CK_ULONG deviceNumber(const CK_ATTRIBUTE& decoded) {
  uint32_t word = 0;
  const CK_ULONG length = decoded.ulValueLen < sizeof word ? decoded.ulValueLen : sizeof word;
  if (decoded.pValue != nullptr) std::memcpy(&word, decoded.pValue, length);
  return ulFromDevice(word);
}

TFill fillInteger(CK_ATTRIBUTE& entry, const CK_ATTRIBUTE& decoded) {
  if (decoded.ulValueLen == kUnavailable32 || entry.ulValueLen < sizeof(CK_ULONG) ||
      entry.ulValueLen < decoded.ulValueLen)
    return TFill::TooSmall;
  if (decoded.pValue == nullptr || decoded.ulValueLen == 0) {
    entry.ulValueLen = 0;  // nothing came to read
    return TFill::Filled;
  }
  const CK_ULONG value = deviceNumber(decoded);
  std::memcpy(entry.pValue, &value, sizeof value);
  entry.ulValueLen = sizeof value;
  return TFill::Filled;
}

// An array value: the records' types and lengths into the caller's nested
// entries, and the nested values where the caller gave room for them. Nothing
// the device sent is taken for an address.
TFill fillArray(CK_ATTRIBUTE& entry, const CK_ATTRIBUTE& decoded, bool& nestedTooSmall) {
  std::vector<TNestedAttribute> records;
  if (decoded.ulValueLen == kUnavailable32) return TFill::TooSmall;
  if (!bParseCarriedArray(static_cast<const unsigned char*>(decoded.pValue), decoded.ulValueLen, records))
    return TFill::Malformed;
  const CK_ULONG arraySize = records.size() * kArrayRecordSize;
  if (entry.ulValueLen < arraySize) return TFill::TooSmall;
  auto* nested = static_cast<CK_ATTRIBUTE*>(entry.pValue);
  for (size_t i = 0; i < records.size(); ++i) {
    const TNestedAttribute& record = records[i];
    nested[i].type = record.type;
    if (nested[i].pValue == nullptr) {
      nested[i].ulValueLen = record.length;
    } else if (record.length == 0) {
      nested[i].ulValueLen = 0;
    } else if (record.value == nullptr) {
      nested[i].ulValueLen = CK_UNAVAILABLE_INFORMATION;
    } else if (nested[i].ulValueLen < record.length) {
      nested[i].ulValueLen = CK_UNAVAILABLE_INFORMATION;
      nestedTooSmall = true;
    } else {
      std::memcpy(nested[i].pValue, record.value, record.length);
      nested[i].ulValueLen = record.length;
    }
  }
  entry.ulValueLen = arraySize;
  return TFill::Filled;
}

TFill fillBytes(CK_ATTRIBUTE& entry, const CK_ATTRIBUTE& decoded) {
  if (decoded.ulValueLen == kUnavailable32 || entry.ulValueLen < decoded.ulValueLen) return TFill::TooSmall;
  if (decoded.ulValueLen > 0) std::memcpy(entry.pValue, decoded.pValue, decoded.ulValueLen);
  entry.ulValueLen = decoded.ulValueLen;
  return TFill::Filled;
}

CK_ULONG sizeAnswer(const CK_ATTRIBUTE& decoded, bool& malformed) {
  if (decoded.ulValueLen == kUnavailable32) return CK_UNAVAILABLE_INFORMATION;
  if (isLongType(decoded.type)) return sizeof(CK_ULONG);
  if (isArrayAttribute(decoded.type)) {
    std::vector<TNestedAttribute> records;
    if (!bParseCarriedArray(static_cast<const unsigned char*>(decoded.pValue), decoded.ulValueLen, records)) {
      malformed = true;
      return CK_UNAVAILABLE_INFORMATION;
    }
    return records.size() * kArrayRecordSize;
  }
  return decoded.ulValueLen;
}

}  // namespace

CK_RV rvCopyToTemplate(CallStruct& decoded, CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount, CK_RV rv) {
  bool tooSmall = false;
  bool malformed = false;
  bool missing = false;
  for (CK_ULONG i = 0; i < ulCount; ++i) {
    CK_ATTRIBUTE& entry = pTemplate[i];
    unsigned char index;
    if (!bFindAttrib(&decoded, entry.type, &index)) {
      // A successful answer covers every attribute asked for; one that left
      // an entry out must not pass the caller's untouched buffer off as it.
      if (rv == CKR_OK) {
        entry.ulValueLen = CK_UNAVAILABLE_INFORMATION;
        missing = true;
      }
      continue;
    }
    const CK_ATTRIBUTE& found = decoded.entries[index];

    if (entry.pValue == nullptr) {
      entry.ulValueLen = sizeAnswer(found, malformed);
      continue;
    }
    TFill fill;
    if (isLongType(found.type)) {
      fill = fillInteger(entry, found);
    } else if (isArrayAttribute(found.type)) {
      fill = fillArray(entry, found, tooSmall);
    } else {
      fill = fillBytes(entry, found);
    }
    if (fill != TFill::Filled) entry.ulValueLen = CK_UNAVAILABLE_INFORMATION;
    if (fill == TFill::TooSmall) tooSmall = true;
    if (fill == TFill::Malformed) malformed = true;
  }
  if (rv != CKR_OK) return rv;
  // An array value that cannot be read is an answer that cannot be decoded.
  if (malformed) return CKR_FUNCTION_FAILED;
  if (missing) return CKR_DEVICE_ERROR;
  return tooSmall ? CKR_BUFFER_TOO_SMALL : CKR_OK;
}

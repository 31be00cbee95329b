/*
 * Converts nested attribute arrays between PKCS #11 structures and one flat block of bytes, in
 * both directions. readCarriedArray collects the nested attributes from the token and hands them
 * to carriedArray, which packs them. parseCarriedArray unpacks such a block in place, so its
 * result borrows the caller's bytes.
 */
#include "carried_array.h"

#include <cstring>
#include <deque>

#include "handler_api.h"

namespace devsim {
namespace {

constexpr size_t kRecord = sizeof(CK_ATTRIBUTE);
static_assert(kRecord == 24, "records have the 64-bit host layout");

uint64_t word(const uint8_t* at) {
  uint64_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

void putWord(std::vector<uint8_t>& out, uint64_t value) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&value);
  out.insert(out.end(), bytes, bytes + sizeof value);
}

// Decides both the offset and the copying in carriedArray, so its two passes agree on which
// records have bytes.
bool carries(const CK_ATTRIBUTE& a) {
  return a.pValue != nullptr && a.ulValueLen != 0 && a.ulValueLen != CK_UNAVAILABLE_INFORMATION;
}

}  // namespace

std::vector<CK_ATTRIBUTE> parseCarriedArray(std::vector<uint8_t>& bytes) {
  std::vector<CK_ATTRIBUTE> nested;
  // Shrinks to the lowest value offset met, which is how the record count is found. In 60 bytes
  // whose first record has offset 48, it drops to 48 and the loop ends after two records.
  size_t recordsEnd = bytes.size();
  for (size_t at = 0; at + kRecord <= recordsEnd; at += kRecord) {
    const uint64_t offset = word(bytes.data() + at + 8);
    const uint64_t length = word(bytes.data() + at + 16);
    void* value = nullptr;
    if (offset != 0) {
      // Subtracting from the size avoids the wraparound that offset + length could have.
      if (offset > bytes.size() || length > bytes.size() - offset) throw BadRequest("nested value outside the array");
      if (offset < recordsEnd) recordsEnd = offset;
      value = bytes.data() + offset;
    }
    nested.push_back({word(bytes.data() + at), value, length});
  }
  if (recordsEnd % kRecord != 0) throw BadRequest("array records cut short");
  // A late record can lower the limit below records already read: offset 24 in the second record
  // passes the remainder test, yet lies inside the 48 bytes of records.
  for (const CK_ATTRIBUTE& a : nested)
    if (a.pValue && static_cast<uint8_t*>(a.pValue) < bytes.data() + nested.size() * kRecord)
      throw BadRequest("nested value inside the records");
  return nested;
}

std::vector<uint8_t> carriedArray(const CK_ATTRIBUTE* nested, size_t count) {
  std::vector<uint8_t> out;
  // Two values of 4 and 8 bytes get offsets 48 and 52, for 60 bytes in all.
  uint64_t offset = count * kRecord;
  for (size_t i = 0; i < count; ++i) {
    putWord(out, nested[i].type);
    putWord(out, carries(nested[i]) ? offset : 0);
    putWord(out, nested[i].ulValueLen);
    if (carries(nested[i])) offset += nested[i].ulValueLen;
  }
  for (size_t i = 0; i < count; ++i) {
    if (!carries(nested[i])) continue;
    const auto* value = static_cast<const uint8_t*>(nested[i].pValue);
    out.insert(out.end(), value, value + nested[i].ulValueLen);
  }
  return out;
}

CK_RV readCarriedArray(CK_FUNCTION_LIST& p11, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                       CK_ATTRIBUTE_TYPE type, std::vector<uint8_t>& carried) {
  CK_ATTRIBUTE query{type, nullptr, 0};
  CK_RV rv = p11.C_GetAttributeValue(session, object, &query, 1);
  if (rv != CKR_OK) return rv;
  std::vector<CK_ATTRIBUTE> nested(query.ulValueLen / kRecord, CK_ATTRIBUTE{0, nullptr, 0});
  query.pValue = nested.data();
  query.ulValueLen = nested.size() * kRecord;
  // The nested pointers are still null here, so this call yields types and lengths only.
  rv = p11.C_GetAttributeValue(session, object, &query, 1);
  if (rv != CKR_OK) return rv;
  std::deque<std::vector<uint8_t>> values;
  for (CK_ATTRIBUTE& inner : nested) {
    // These keep a null pValue and so travel with offset 0.
    if (inner.ulValueLen == CK_UNAVAILABLE_INFORMATION || inner.ulValueLen == 0) continue;
    values.emplace_back(inner.ulValueLen);
    inner.pValue = values.back().data();
  }
  rv = p11.C_GetAttributeValue(session, object, &query, 1);
  if (rv != CKR_OK) return rv;
  carried = carriedArray(nested.data(), nested.size());
  return CKR_OK;
}

}  // namespace devsim

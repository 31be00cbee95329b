// Attribute templates as requests carry them (repeated pbAttribute): integer
// types travel as 32-bit numbers, booleans as bools, everything else as bytes.
#pragma once

#include <p11-kit/pkcs11.h>

#include <cstdint>
#include <deque>
#include <vector>

#include "handler_api.h"

namespace devsim {

bool isBoolType(CK_ATTRIBUTE_TYPE type);
bool isLongType(CK_ATTRIBUTE_TYPE type);

// A decoded template whose CK_ATTRIBUTE entries point into storage it owns.
// Integer values are widened to a full CK_ULONG, booleans to one CK_BBOOL.
class AttributeTemplate {
 public:
  CK_ATTRIBUTE* data() { return entries_.empty() ? nullptr : entries_.data(); }
  CK_ULONG size() const { return entries_.size(); }
  const std::vector<CK_ATTRIBUTE>& entries() const { return entries_; }

  void addValue(CK_ATTRIBUTE_TYPE type, std::vector<uint8_t> value);
  void addWithoutValue(CK_ATTRIBUTE_TYPE type, CK_ULONG length);  // null value pointer
  // An array attribute from its carried form (see carried_array.h).
  void addArray(CK_ATTRIBUTE_TYPE type, std::vector<uint8_t> carried);
  // Gives entry `index` a new value of its own.
  void replaceValue(size_t index, std::vector<uint8_t> value);

 private:
  std::deque<std::vector<uint8_t>> values_;  // deque: element addresses stay put
  std::deque<std::vector<CK_ATTRIBUTE>> arrays_;
  std::vector<CK_ATTRIBUTE> entries_;
};

// Decodes every pbAttribute of `tag` (none gives an empty template).
AttributeTemplate decodeTemplate(const Request& request, uint32_t tag);
// A template whose values the token is to take (create, copy, set, generate,
// unwrap, derive): an entry with a length but no value is refused
// (BadRequest), as a device would, instead of reaching the token.
AttributeTemplate decodeValueTemplate(const Request& request, uint32_t tag);

// One pbAttribute carrying a value in the form its type travels in; a null
// value or CK_UNAVAILABLE_INFORMATION length gives field 2 only.
ProtoWriter encodeAttribute(const CK_ATTRIBUTE& attribute);

}  // namespace devsim

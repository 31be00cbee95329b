/*
 * Converts attribute messages into CK_ATTRIBUTE arrays and single CK_ATTRIBUTE entries back into
 * messages. Decoding goes by the fields a message carries, while encoding goes by the attribute
 * type, using isBoolType and isLongType; a type in neither list is sent as bytes.
 * AttributeTemplate keeps the bytes its entries point to in containers that only grow, so pointers
 * handed out earlier stay valid while more entries are added.
 */
#include "attributes.h"

#include <cstring>

#include "carried_array.h"

namespace devsim {

bool isBoolType(CK_ATTRIBUTE_TYPE type) {
  switch (static_cast<uint32_t>(type)) {
    case 0x1: case 0x2: case 0x86:
    case 0x103: case 0x104: case 0x105: case 0x106: case 0x107: case 0x108: case 0x109: case 0x10A: case 0x10B:
    case 0x10C:
    case 0x162: case 0x163: case 0x164: case 0x165:
    case 0x170: case 0x171: case 0x172:
    case 0x202: case 0x210:
    case 0x80000002u:
      return true;
    default:
      return false;
  }
}

bool isLongType(CK_ATTRIBUTE_TYPE type) {
  switch (static_cast<uint32_t>(type)) {
    case 0x0: case 0x80: case 0x87: case 0x88: case 0x8C: case 0x100: case 0x121: case 0x161: case 0x166:
      return true;
    default:
      return false;
  }
}

void AttributeTemplate::addValue(CK_ATTRIBUTE_TYPE type, std::vector<uint8_t> value) {
  // An empty value still gets a valid pointer: "empty" differs from "absent".
  if (value.empty()) value.reserve(1);
  // The value is stored first and its address taken from the stored element, which stays put for
  // the life of the template.
  values_.push_back(std::move(value));
  std::vector<uint8_t>& stored = values_.back();
  entries_.push_back({type, stored.data(), stored.size()});
}

void AttributeTemplate::addWithoutValue(CK_ATTRIBUTE_TYPE type, CK_ULONG length) {
  entries_.push_back({type, nullptr, length});
}

void AttributeTemplate::addArray(CK_ATTRIBUTE_TYPE type, std::vector<uint8_t> carried) {
  // Stored before parsing, so the parser works on bytes that live as long as the template.
  values_.push_back(std::move(carried));
  arrays_.push_back(parseCarriedArray(values_.back()));
  std::vector<CK_ATTRIBUTE>& nested = arrays_.back();
  // The length counts bytes, not elements: two nested entries of 24 bytes each give 48. An empty
  // array becomes a null pointer with length 0.
  entries_.push_back({type, nested.empty() ? nullptr : nested.data(), nested.size() * sizeof(CK_ATTRIBUTE)});
}

void AttributeTemplate::replaceValue(size_t index, std::vector<uint8_t> value) {
  if (value.empty()) value.reserve(1);
  // The old value stays in values_, so a pointer taken from the entry earlier remains readable. An
  // index out of range throws.
  values_.push_back(std::move(value));
  entries_.at(index).pValue = values_.back().data();
  entries_.at(index).ulValueLen = values_.back().size();
}

AttributeTemplate decodeTemplate(const Request& request, uint32_t tag) {
  AttributeTemplate out;
  for (const Message& a : request.subs(tag)) {
    Request attribute(a);
    CK_ATTRIBUTE_TYPE type = attribute.ulong(1);
    // If a message carries several value fields, the number wins over the boolean and the boolean
    // over the bytes.
    if (auto number = attribute.optionalUlong(4)) {
      std::vector<uint8_t> value(sizeof(CK_ULONG));
      CK_ULONG widened = *number;
      std::memcpy(value.data(), &widened, sizeof widened);
      out.addValue(type, std::move(value));
    } else if (attribute.has(5)) {
      out.addValue(type, {static_cast<uint8_t>(attribute.boolean(5) ? CK_TRUE : CK_FALSE)});
    } else if (auto bytes = attribute.optionalBytes(3)) {
      // The declared length counts only when the bytes are empty. Empty bytes declared as 32 give
      // a null pointer with length 32, and declared as 0 an empty value; 16 bytes declared as 20
      // stay 16.
      CK_ULONG declared = attribute.optionalUlong(2).value_or(bytes->size());
      if (bytes->empty() && declared > 0)
        out.addWithoutValue(type, declared);  // a length-only entry (size query form)
      else if (type & CKF_ARRAY_ATTRIBUTE)
        out.addArray(type, std::move(*bytes));
      else
        out.addValue(type, std::move(*bytes));
    } else {
      out.addWithoutValue(type, attribute.optionalUlong(2).value_or(0));
    }
  }
  return out;
}

AttributeTemplate decodeValueTemplate(const Request& request, uint32_t tag) {
  AttributeTemplate out = decodeTemplate(request, tag);
  for (CK_ULONG i = 0; i < out.size(); ++i) {
    const CK_ATTRIBUTE& entry = out.data()[i];
    // A null pointer with length 0 passes, as an empty array or an entry without any value
    // produces it.
    if (entry.pValue == nullptr && entry.ulValueLen != 0) throw BadRequest("template entry with a length but no value");
  }
  return out;
}

ProtoWriter encodeAttribute(const CK_ATTRIBUTE& attribute) {
  ProtoWriter w;
  w.varint(1, narrow(attribute.type));
  if (!attribute.pValue || attribute.ulValueLen == CK_UNAVAILABLE_INFORMATION) {
    w.varint(2, narrow(attribute.ulValueLen));
    return w;
  }
  const auto* value = static_cast<const uint8_t*>(attribute.pValue);
  // The length has to fit as well: a number type with another size falls through to the bytes
  // form.
  if (isLongType(attribute.type) && attribute.ulValueLen == sizeof(CK_ULONG)) {
    CK_ULONG number;
    std::memcpy(&number, value, sizeof number);
    w.varint(4, narrow(number));
  } else if (isBoolType(attribute.type) && attribute.ulValueLen == 1) {
    w.boolean(5, value[0] != 0);
  } else {
    w.varint(2, narrow(attribute.ulValueLen));
    w.bytes(3, value, attribute.ulValueLen);
  }
  return w;
}

}  // namespace devsim

#pragma once

// How the value of an array attribute (CKA_WRAP_TEMPLATE and the like, an
// array of CK_ATTRIBUTE) travels between module and device. Its records hold
// host addresses, which mean nothing on the other side, so it travels in its
// carried form: one 24-byte record per nested attribute in the host layout
// (type, value offset, value length, each 64 bits little-endian), followed by
// the nested values. A value offset counts from the start of the carried
// bytes and is 0 when the record carries no value (a size-only entry, or a
// value the device does not reveal).

#include <pb_encode.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cryptoki.h"

constexpr size_t kArrayRecordSize = 24;

inline bool isArrayAttribute(CK_ATTRIBUTE_TYPE type) { return (type & CKF_ARRAY_ATTRIBUTE) != 0; }

// Size of the carried form of a template entry's array value; false when
// the value is not a whole number of records, nests another array, or does
// not fit 32 bits.
bool bCarriedArrayLength(const CK_ATTRIBUTE* attribute, uint32_t* length);

// nanopb encode callback (argument: the CK_ATTRIBUTE): tag and carried form.
bool bEncodeCarriedArray(pb_ostream_t* stream, const pb_field_t* field, void* const* arg);

// One nested attribute read from a carried array.
struct TNestedAttribute {
  CK_ATTRIBUTE_TYPE type;
  CK_ULONG length;             // CK_UNAVAILABLE_INFORMATION when the device does not reveal it
  const unsigned char* value;  // inside the carried bytes; null when no value came
};

// Reads a carried array from the device. False when the bytes are not a
// well-formed carried array (a value outside the bytes, records that overlap
// the values).
bool bParseCarriedArray(const unsigned char* bytes, size_t length, std::vector<TNestedAttribute>& nested);

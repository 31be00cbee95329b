// Array attribute values (CKA_WRAP_TEMPLATE and the like) as they travel
// between module and device: one 24-byte record per nested attribute in the
// host CK_ATTRIBUTE layout (type, value offset, value length), then the
// nested values. An offset counts from the start of the bytes; 0 means that
// the record carries no value.
#pragma once

#include <p11-kit/pkcs11.h>

#include <cstdint>
#include <vector>

namespace devsim {

// Rebuilds the nested attributes with value pointers into `bytes`, which
// must stay put while they are used. BadRequest when malformed.
std::vector<CK_ATTRIBUTE> parseCarriedArray(std::vector<uint8_t>& bytes);

// The carried form of nested attributes whose values the token filled.
std::vector<uint8_t> carriedArray(const CK_ATTRIBUTE* nested, size_t count);

// Reads an array attribute of an object with its nested values (nested
// lengths first, then the values the token reveals) into its carried form.
CK_RV readCarriedArray(CK_FUNCTION_LIST& p11, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                       CK_ATTRIBUTE_TYPE type, std::vector<uint8_t>& carried);

}  // namespace devsim

#pragma once

// How byte strings and attribute templates travel in the protocol's callback
// fields. Exported from the module under their plain names.

#include <pb_decode.h>
#include <pb_encode.h>

#include <cstdint>

#include "cryptoki.h"
#include "visibility.h"

extern "C" {

// A byte reference: for encoding the bytes to send; for decoding the target
// buffer (length = capacity on entry, bytes received on return).
struct DataStruct {
  unsigned char* data;
  uint32_t length;
};

// A template reference handed to the attribute encoders.
struct TemplateStruct {
  CK_ATTRIBUTE* attributes;
  uint32_t count;
};

constexpr unsigned kMaxCallAttributes = 40;

// The decoded attribute set of one reply. Values are heap buffers owned by
// the set, or one of the two static booleans.
struct CallStruct {
  CK_ATTRIBUTE entries[kMaxCallAttributes];
  uint8_t count;
  CK_BBOOL token;
  CK_BBOOL bPrivate;
  CK_BBOOL sensitive;
};

VEXOR_EXPORT extern const CK_BBOOL s_TRUE;
VEXOR_EXPORT extern const CK_BBOOL s_FALSE;

VEXOR_EXPORT bool bEncodeData(pb_ostream_t* stream, const pb_field_t* field, void* const* arg);
VEXOR_EXPORT bool bDecodeData(pb_istream_t* stream, const pb_field_t* field, void** arg);
VEXOR_EXPORT bool bDecodeDataAlloc(pb_istream_t* stream, const pb_field_t* field, void** arg);
VEXOR_EXPORT bool bDecodeValueAlloc(pb_istream_t* stream, const pb_field_t* field, void** arg);
VEXOR_EXPORT bool bEncodeAttribValue(pb_ostream_t* stream, const pb_field_t* field, void* const* arg);
VEXOR_EXPORT bool bEncodeAttribsToRead(pb_ostream_t* stream, const pb_field_t* field, void* const* arg);
VEXOR_EXPORT bool bEncodeAttribs(pb_ostream_t* stream, const pb_field_t* field, void* const* arg);
VEXOR_EXPORT bool bDecodeAttributesAlloc(pb_istream_t* stream, const pb_field_t* field, void** arg);

VEXOR_EXPORT void vFreeCallStruct(CallStruct* set);
VEXOR_EXPORT bool bFindAttrib(CallStruct* set, CK_ATTRIBUTE_TYPE type, unsigned char* index);
VEXOR_EXPORT bool bGetLong(CallStruct* set, CK_ATTRIBUTE_TYPE type, CK_ULONG* out);
VEXOR_EXPORT bool bGetBool(CallStruct* set, CK_ATTRIBUTE_TYPE type, CK_BBOOL* out);
VEXOR_EXPORT bool bParseBool(CK_BBOOL* out, const CK_ATTRIBUTE* attribute);
VEXOR_EXPORT bool bParseLong(CK_ULONG* out, const CK_ATTRIBUTE* attribute);
VEXOR_EXPORT bool isAttribOnHeap(const CK_ATTRIBUTE* attribute);
VEXOR_EXPORT bool isBoolType(CK_ATTRIBUTE_TYPE type);
VEXOR_EXPORT bool isLongType(CK_ATTRIBUTE_TYPE type);

}  // extern "C"

// The module's own heap copies of fields, into a DataStruct that the module
// zeroed and frees itself: a repeated field replaces, and frees, the copy of
// the earlier one. (The exported decoders never free what a record held: it
// may be the caller's.) The value decoder is the one bDecodeAttributesAlloc
// installs on an attribute's value.
bool bDecodeOwnedDataAlloc(pb_istream_t* stream, const pb_field_t* field, void** arg);
bool bDecodeOwnedValue(pb_istream_t* stream, const pb_field_t* field, void** arg);

// Installs the plain bytes encoder on a callback field.
inline void vSetEncodeBytes(pb_callback_t& field, DataStruct& ref, const void* data, unsigned long length) {
  // A length beyond 32 bits cannot travel; the saturated value makes the
  // encoding fail instead of sending a shorter slice.
  ref.data = static_cast<unsigned char*>(const_cast<void*>(data));
  ref.length = length > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(length);
  field.funcs.encode = bEncodeData;
  field.arg = &ref;
}

// Installs the plain decoder on a callback field: the bytes land in buffer,
// at most capacity of them (a null buffer only counts them).
inline void vSetDecodeBytes(pb_callback_t& field, DataStruct& ref, void* buffer, unsigned long capacity) {
  ref.data = static_cast<unsigned char*>(buffer);
  ref.length = capacity > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(capacity);
  field.funcs.decode = bDecodeData;
  field.arg = &ref;
}

// Array attributes (CKA_WRAP_TEMPLATE): the nested attributes travel with
// their values both ways; nothing the device sends is used as an address,
// and every nested buffer is checked against what it must hold.
#include <gtest/gtest.h>

#include <cstring>

#include "crafted_answer.h"
#include "device_keys.h"
#include "logged_in.h"

namespace {

using namespace device_testing;

// Puts a key with a nested template on the device and reads that template back through
// C_GetAttributeValue, first from the device's own answers, then from arrays built byte by byte. A
// carried array is a row of records, each a type, an offset and a length, with the values behind
// them; the offset counts from the start of the carried bytes and stands where CK_ATTRIBUTE has
// its pointer. The crafted tests create the key first and set up the answer last, since the next
// request gets it.
constexpr size_t kRecord = sizeof(CK_ATTRIBUTE);

// An AES wrapping key whose wrap template asks for AES keys that are
// extractable.
CK_OBJECT_HANDLE keyWithWrapTemplate(CK_SESSION_HANDLE session) {
  CK_OBJECT_CLASS keyClass = CKO_SECRET_KEY;
  CK_KEY_TYPE aes = CKK_AES;
  CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
  Bytes value(16, 0x42);
  CK_KEY_TYPE nestedType = CKK_AES;
  // Lengths are in bytes, so the outer entry below says 48 for two records of 24, not 2. The
  // entries only point at the locals, which must therefore live until the create call returns.
  CK_ATTRIBUTE wrapTemplate[] = {{CKA_KEY_TYPE, &nestedType, sizeof nestedType}, {CKA_EXTRACTABLE, &yes, 1}};
  CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &keyClass, sizeof keyClass},
                         {CKA_KEY_TYPE, &aes, sizeof aes},
                         {CKA_TOKEN, &no, 1},
                         {CKA_WRAP, &yes, 1},
                         {CKA_VALUE, value.data(), value.size()},
                         {CKA_WRAP_TEMPLATE, wrapTemplate, sizeof wrapTemplate}};
  CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
  EXPECT_EQ(C_CreateObject(session, tmpl, 6, &key), CKR_OK);
  return key;
}

TEST(ArrayAttributes, TravelWithTheirNestedValues) {
  LoggedIn device;
  CK_OBJECT_HANDLE key = keyWithWrapTemplate(device.h());

  // The template's request carries values, never the caller's addresses.
  auto create = device.requests(35);
  ASSERT_EQ(create.size(), 1u);
  for (const devsim::Message& a : create[0].subs(5)) {
    if (a.u(1) != CKA_WRAP_TEMPLATE) continue;
    Bytes carried = a.bytes(3);
    // Two records of 24, a CK_ULONG of 8 and a boolean of 1 make 57 bytes. This has to be an
    // ASSERT, because the copy below reads bytes 8 to 15.
    ASSERT_EQ(carried.size(), 2 * kRecord + sizeof(CK_ULONG) + 1);
    uint64_t firstOffset;
    std::memcpy(&firstOffset, carried.data() + 8, 8);
    EXPECT_EQ(firstOffset, 2 * kRecord);
  }

  // A null buffer asks for the size. The answer is that of the caller's array, 48 bytes, not the
  // 57 that travel with the values.
  CK_ATTRIBUTE size{CKA_WRAP_TEMPLATE, nullptr, 0};
  ASSERT_EQ(C_GetAttributeValue(device.h(), key, &size, 1), CKR_OK);
  EXPECT_EQ(size.ulValueLen, 2 * kRecord);

  CK_ATTRIBUTE nested[2] = {};
  CK_ATTRIBUTE lengths{CKA_WRAP_TEMPLATE, nested, sizeof nested};
  ASSERT_EQ(C_GetAttributeValue(device.h(), key, &lengths, 1), CKR_OK);
  EXPECT_EQ(lengths.ulValueLen, 2 * kRecord);
  EXPECT_EQ(nested[0].type, CKA_KEY_TYPE);
  EXPECT_EQ(nested[0].ulValueLen, sizeof(CK_ULONG));
  EXPECT_EQ(nested[1].type, CKA_EXTRACTABLE);
  EXPECT_EQ(nested[1].ulValueLen, 1u);

  CK_KEY_TYPE keyType = 0;
  CK_BBOOL extractable = CK_FALSE;
  // The lengths stored by the previous call, 8 and 1, now serve as the buffer sizes, so this call
  // depends on the one before it.
  nested[0].pValue = &keyType;
  nested[1].pValue = &extractable;
  ASSERT_EQ(C_GetAttributeValue(device.h(), key, &lengths, 1), CKR_OK);
  EXPECT_EQ(keyType, CKK_AES);
  EXPECT_EQ(extractable, CK_TRUE);
}

TEST(ArrayAttributes, NestedBuffersAreCheckedForRoom) {
  LoggedIn device;
  CK_OBJECT_HANDLE key = keyWithWrapTemplate(device.h());
  // Four bytes cannot take the eight of a key type, so that record fails alone and the boolean
  // beside it is still delivered. 0x7F is neither CK_TRUE nor CK_FALSE, so a skipped write would
  // show.
  uint32_t narrow = 0xEEEEEEEE;
  CK_BBOOL extractable = 0x7F;
  CK_ATTRIBUTE nested[2] = {{0, &narrow, sizeof narrow}, {0, &extractable, 1}};
  CK_ATTRIBUTE entry{CKA_WRAP_TEMPLATE, nested, sizeof nested};
  EXPECT_EQ(C_GetAttributeValue(device.h(), key, &entry, 1), CKR_BUFFER_TOO_SMALL);
  EXPECT_EQ(nested[0].ulValueLen, CK_UNAVAILABLE_INFORMATION);
  EXPECT_EQ(narrow, 0xEEEEEEEEu);
  EXPECT_EQ(nested[1].ulValueLen, 1u);
  EXPECT_EQ(extractable, CK_TRUE);

  // Room for one of the two records, 24 bytes of 48: nothing is delivered, not even the record
  // that would fit.
  CK_ATTRIBUTE oneRecord[1] = {};
  CK_ATTRIBUTE cramped{CKA_WRAP_TEMPLATE, oneRecord, sizeof oneRecord};
  EXPECT_EQ(C_GetAttributeValue(device.h(), key, &cramped, 1), CKR_BUFFER_TOO_SMALL);
  EXPECT_EQ(cramped.ulValueLen, CK_UNAVAILABLE_INFORMATION);
  EXPECT_EQ(oneRecord[0].type, 0u);
}

// One 24-byte record of a carried array.
void putRecord(Bytes& out, uint64_t type, uint64_t offset, uint64_t length) {
  // The least significant byte goes first, so an offset of 24 becomes 0x18 and seven zero bytes.
  for (uint64_t word : {type, offset, length})
    for (int b = 0; b < 8; ++b) out.push_back(static_cast<uint8_t>(word >> (8 * b)));
}

void answerArray(LoggedIn& device, const Bytes& carried) {
  devsim::ProtoWriter answer;
  answer.message(6, devsim::ProtoWriter()
                        .varint(1, CKA_WRAP_TEMPLATE)
                        .varint(2, carried.size())
                        .bytes(3, carried));
  answerNextWith(device, CKR_OK, answer);
}

TEST(ArrayAttributes, AnAddressFromTheDeviceIsNeverFollowed) {
  LoggedIn device;
  CK_OBJECT_HANDLE key = keyWithWrapTemplate(device.h());
  // A record whose value field holds something that looks like an address
  // and points past the bytes sent.
  Bytes hostile;
  putRecord(hostile, CKA_LABEL, 0x00007FFF00001000ULL, 4);
  answerArray(device, hostile);
  CK_BYTE label[8];
  std::memset(label, 0xEE, sizeof label);
  CK_ATTRIBUTE nested[1] = {{0, label, sizeof label}};
  CK_ATTRIBUTE entry{CKA_WRAP_TEMPLATE, nested, sizeof nested};
  EXPECT_EQ(C_GetAttributeValue(device.h(), key, &entry, 1), CKR_FUNCTION_FAILED);
  EXPECT_EQ(entry.ulValueLen, CK_UNAVAILABLE_INFORMATION);
  EXPECT_EQ(label[0], 0xEE);
}

TEST(ArrayAttributes, ANestedLengthBeyondTheBytesSentIsRefused) {
  LoggedIn device;
  CK_OBJECT_HANDLE key = keyWithWrapTemplate(device.h());
  Bytes overlong;
  // The value would run from offset 24 up to 74, but only 28 bytes are sent. The buffer of 64 has
  // room for 50, so it is the missing bytes, not the space, that fail the call.
  putRecord(overlong, CKA_LABEL, kRecord, 50);
  overlong.insert(overlong.end(), {'a', 'b', 'c', 'd'});
  answerArray(device, overlong);
  CK_BYTE label[64];
  std::memset(label, 0xEE, sizeof label);
  CK_ATTRIBUTE nested[1] = {{0, label, sizeof label}};
  CK_ATTRIBUTE entry{CKA_WRAP_TEMPLATE, nested, sizeof nested};
  EXPECT_EQ(C_GetAttributeValue(device.h(), key, &entry, 1), CKR_FUNCTION_FAILED);
  EXPECT_EQ(label[0], 0xEE);
}

TEST(ArrayAttributes, RecordsWithoutValuesGiveTypesAndLengths) {
  LoggedIn device;
  CK_OBJECT_HANDLE key = keyWithWrapTemplate(device.h());
  Bytes bare;
  putRecord(bare, CKA_LABEL, 0, 6);
  putRecord(bare, CKA_ID, 0, 0);
  answerArray(device, bare);
  CK_BYTE label[8];
  // The label's buffer could hold 6 bytes, but none came, and reporting 6 would pass its old
  // content off as the label. A length of 0 needs no value and is reported as it is.
  CK_ATTRIBUTE nested[2] = {{0, label, sizeof label}, {0, nullptr, 0}};
  CK_ATTRIBUTE entry{CKA_WRAP_TEMPLATE, nested, sizeof nested};
  EXPECT_EQ(C_GetAttributeValue(device.h(), key, &entry, 1), CKR_OK);
  EXPECT_EQ(nested[0].type, CKA_LABEL);
  EXPECT_EQ(nested[0].ulValueLen, CK_UNAVAILABLE_INFORMATION);  // a length without the value
  EXPECT_EQ(nested[1].type, CKA_ID);
  EXPECT_EQ(nested[1].ulValueLen, 0u);
}

}  // namespace

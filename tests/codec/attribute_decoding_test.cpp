// How attribute answers come back: into a CallStruct, never read past what
// arrived.
#include <gtest/gtest.h>

#include "codec_support.h"

namespace {

// Wraps a body as one attribute of the reply: 0x32 is field 6 with a length in front. The length
// is written as a single byte, so a body must stay below 128 bytes.
Bytes attribute(const Bytes& body) { return bytes({0x32, static_cast<int>(body.size())}) + body; }

// Decodes a reply (rv 0 followed by the given bytes) into a CallStruct.
class Decoded {
 public:
  // The wire bytes live only as long as this constructor, while the tests read the set afterwards,
  // so decoded values must not point into them.
  explicit Decoded(const Bytes& rest) {
    Bytes wire = bytes({0x08, 0x00}) + rest;
    pbResponse response = pbResponse_init_zero;
    response.attributes.funcs.decode = bDecodeAttributesAlloc;
    response.attributes.arg = &set;
    pb_istream_t stream = pb_istream_from_buffer(wire.data(), wire.size());
    ok = pb_decode(&stream, pbResponse_fields, &response);
  }
  // Runs after a failed decode as well, so entries filled before the failure are released.
  ~Decoded() { vFreeCallStruct(&set); }
  CallStruct set{};
  bool ok = false;
};

TEST(AttributeDecoding, IntegerAndBooleanAndBytes) {
  // In the first body 80 02 is the varint for 0x100, CKA_KEY_TYPE, and field 4 holds 3, CKK_EC.
  // The second sets CKA_TOKEN through field 5. The third is a label with its length in field 2 and
  // its bytes in field 3.
  Decoded d(attribute(bytes({0x08, 0x80, 0x02, 0x20, 0x03})) + attribute(bytes({0x08, 0x01, 0x28, 0x01})) +
            attribute(bytes({0x08, 0x03, 0x10, 0x03, 0x1A, 0x03}) + text("abc")));
  ASSERT_TRUE(d.ok);
  ASSERT_EQ(d.set.count, 3);
  EXPECT_EQ(d.set.entries[0].type, CKA_KEY_TYPE);
  // Integers are stored in four bytes, not in the width of a CK_ULONG, so readers must go by the
  // length.
  EXPECT_EQ(d.set.entries[0].ulValueLen, 4u);
  EXPECT_EQ(*static_cast<uint32_t*>(d.set.entries[0].pValue), CKK_EC);
  // Booleans share a constant instead of a heap copy, and are mirrored in a flag of the CallStruct
  // itself.
  EXPECT_EQ(d.set.entries[1].pValue, &s_TRUE);
  EXPECT_EQ(d.set.token, CK_TRUE);
  EXPECT_EQ(d.set.entries[2].ulValueLen, 3u);
  EXPECT_EQ(memcmp(d.set.entries[2].pValue, "abc", 3), 0);
}

TEST(AttributeDecoding, UnavailableMarkers) {
  // FF FF FF FF 0F is the varint for 0xFFFFFFFF. In the integer field it is stored like any other
  // number; as the length of a byte value it means there is no value, so the pointer stays null
  // and the length is kept as the marker.
  Decoded d(attribute(bytes({0x08, 0x00, 0x20, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F})) +
            attribute(bytes({0x08, 0x11, 0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F})));
  ASSERT_TRUE(d.ok);
  ASSERT_EQ(d.set.count, 2);
  EXPECT_EQ(d.set.entries[0].ulValueLen, 4u);
  EXPECT_EQ(*static_cast<uint32_t*>(d.set.entries[0].pValue), 0xFFFFFFFFu);
  EXPECT_EQ(d.set.entries[1].pValue, nullptr);
  EXPECT_EQ(d.set.entries[1].ulValueLen, 0xFFFFFFFFu);
}

TEST(AttributeDecoding, FortyAttributesFitTheFortyFirstFails) {
  Bytes forty;
  // One-character labels, all of the same type: repeated types take an entry each and are not
  // merged.
  for (int i = 0; i < 40; ++i) forty = forty + attribute(bytes({0x08, 0x03, 0x10, 0x01, 0x1A, 0x01, 'x'}));
  EXPECT_TRUE(Decoded(forty).ok);
  // The 41st carries a value buffer of its own, which must not leak.
  Decoded d(forty + attribute(bytes({0x08, 0x03, 0x10, 0x01, 0x1A, 0x01, 'y'})));
  EXPECT_FALSE(d.ok);
  EXPECT_EQ(d.set.count, 40);
}

TEST(AttributeDecoding, StatedLengthMustMatchTheBytesReceived) {
  // Stated 5, carried 3: reading 5 would run past the buffer.
  EXPECT_FALSE(Decoded(attribute(bytes({0x08, 0x03, 0x10, 0x05, 0x1A, 0x03}) + text("abc"))).ok);
  // Stated 16 with no bytes at all.
  EXPECT_FALSE(Decoded(attribute(bytes({0x08, 0x03, 0x10, 0x10}))).ok);
  // No stated length: the bytes received count.
  Decoded d(attribute(bytes({0x08, 0x03, 0x1A, 0x02}) + text("ab")));
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.set.entries[0].ulValueLen, 2u);
}

TEST(AttributeDecoding, RepeatedValueKeepsTheLastWithoutLeaking) {
  // The stated length 3 comes after both values, so it can be compared only once the whole
  // attribute is read; it has to match "xyz", not the "ab" that was replaced.
  Decoded d(attribute(bytes({0x08, 0x03, 0x1A, 0x02}) + text("ab") + bytes({0x1A, 0x03}) + text("xyz") +
                      bytes({0x10, 0x03})));
  ASSERT_TRUE(d.ok);
  ASSERT_EQ(d.set.count, 1);
  EXPECT_EQ(d.set.entries[0].ulValueLen, 3u);
  EXPECT_EQ(memcmp(d.set.entries[0].pValue, "xyz", 3), 0);
}

TEST(AttributeDecoding, FlagsTakeTheLastDecodedValue) {
  // Type 2 is CKA_PRIVATE and 83 02 is 0x103, CKA_SENSITIVE. The private flag is first set to
  // true, then cleared by the repeat.
  Decoded d(attribute(bytes({0x08, 0x02, 0x28, 0x01})) + attribute(bytes({0x08, 0x83, 0x02, 0x28, 0x01})) +
            attribute(bytes({0x08, 0x02})));
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.set.sensitive, CK_TRUE);
  EXPECT_EQ(d.set.bPrivate, CK_FALSE);  // the last CKA_PRIVATE came without a value
}

TEST(DataDecoding, FieldLongerThanCapacityFailsAndKeepsTheReference) {
  Bytes wire = bytes({0x08, 0x00, 0x1A, 0x04}) + text("wxyz");
  unsigned char target[3] = {};
  pbResponse response = pbResponse_init_zero;
  DataStruct ref;
  vSetDecodeBytes(response.data, ref, target, sizeof target);
  pb_istream_t stream = pb_istream_from_buffer(wire.data(), wire.size());
  EXPECT_FALSE(pb_decode(&stream, pbResponse_fields, &response));
  EXPECT_EQ(ref.data, target);
  // After the failure the length is still the capacity of 3, not a count of bytes received, so it
  // means something only when decoding succeeds.
  EXPECT_EQ(ref.length, 3u);
}

TEST(DataDecoding, NullBufferCountsTheBytes) {
  Bytes wire = bytes({0x08, 0x00, 0x1A, 0x04}) + text("wxyz");
  pbResponse response = pbResponse_init_zero;
  DataStruct ref;
  // Without a buffer the capacity of 100 is replaced by the size of the field, which lets a caller
  // ask for the length first.
  vSetDecodeBytes(response.data, ref, nullptr, 100);
  pb_istream_t stream = pb_istream_from_buffer(wire.data(), wire.size());
  ASSERT_TRUE(pb_decode(&stream, pbResponse_fields, &response));
  EXPECT_EQ(ref.length, 4u);
}

TEST(DataDecoding, AllocatingDecoderLimitsTo2048Bytes) {
  for (size_t size : {size_t{2048}, size_t{2049}}) {
    // The size needs a two-byte varint: the low seven bits with the continuation bit, then the
    // rest. 2048 becomes 80 10 and 2049 becomes 81 10.
    Bytes wire = bytes({0x08, 0x00, 0x1A, static_cast<int>(0x80 | (size & 0x7F)), static_cast<int>(size >> 7)}) +
                 Bytes(size, 0x5A);
    pbResponse response = pbResponse_init_zero;
    DataStruct ref = {nullptr, 0};
    response.data.funcs.decode = bDecodeDataAlloc;
    response.data.arg = &ref;
    pb_istream_t stream = pb_istream_from_buffer(wire.data(), wire.size());
    EXPECT_EQ(pb_decode(&stream, pbResponse_fields, &response), size <= 2048) << size;
    EXPECT_EQ(ref.length, size <= 2048 ? size : 0u);
    // The decoder allocates the buffer, and the caller has to free it.
    free(ref.data);
  }
}

}  // namespace

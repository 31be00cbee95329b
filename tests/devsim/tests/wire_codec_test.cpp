// The hand-written protobuf codec that both the simulator and the tests use
// to read the module's bytes.
#include <gtest/gtest.h>

#include "proto_message.h"

namespace devsim {
namespace {

using Bytes = std::vector<uint8_t>;

// Nests one writer in another, so the inner fields travel as the payload of tag 5 and are read
// again through sub().
TEST(WireCodec, ReadsScalarsBytesAndNestedMessagesInWireOrder) {
  ProtoWriter attribute;
  attribute.varint(1, 3).bytes(3, std::string("label"));
  ProtoWriter msg;
  msg.varint(1, 13).varint(2, 0xFFFFFFFFu).bytes(4, std::string("1234")).message(5, attribute).boolean(7, true);

  Message m = Message::parse(msg.data());
  ASSERT_EQ(m.fields.size(), 5u);
  EXPECT_EQ(m.function(), 13u);
  EXPECT_EQ(m.u(2), 0xFFFFFFFFu);
  EXPECT_EQ(m.bytes(4), Bytes({'1', '2', '3', '4'}));
  EXPECT_EQ(m.sub(5).u(1), 3u);
  EXPECT_EQ(m.sub(5).bytes(3), Bytes({'l', 'a', 'b', 'e', 'l'}));
  EXPECT_EQ(m.u(7), 1u);
  EXPECT_EQ(m.raw, msg.data());
  // Fields are indexed by position, not by tag: index 3 is the fourth field written, which has tag
  // 5.
  EXPECT_EQ(m.fields[3].tag, 5u);
  EXPECT_EQ(m.fields[3].wireType, kLengthDelimited);
}

TEST(WireCodec, KeepsRepeatedFieldsAndTheirOrder) {
  ProtoWriter msg;
  // Type 0 is still written out, so u(1) finds it instead of throwing. 0x80000002 needs five
  // varint bytes and has bit 31 set, which a signed 32-bit step would spoil.
  for (uint32_t type : {0u, 3u, 0x80000002u}) msg.message(5, ProtoWriter().varint(1, type));
  msg.message(9, ProtoWriter().varint(1, 7));
  Message m = Message::parse(msg.data());
  EXPECT_EQ(m.count(5), 3u);
  auto subs = m.subs(5);
  ASSERT_EQ(subs.size(), 3u);
  EXPECT_EQ(subs[0].u(1), 0u);
  EXPECT_EQ(subs[1].u(1), 3u);
  EXPECT_EQ(subs[2].u(1), 0x80000002u);
  EXPECT_EQ(m.subs(9).size(), 1u);
  // An absent tag gives an empty list here, whereas sub() throws for it.
  EXPECT_TRUE(m.subs(6).empty());
}

// 300 is 2 * 128 + 44: the low group 44 goes first with the continuation bit set, giving 0xAC, and
// then 2.
TEST(WireCodec, EncodesVarintsWithTheStandardLayout) {
  // Tag 1 varint 300 is 08 AC 02; tag 16 needs a two-byte key (80 01).
  EXPECT_EQ(ProtoWriter().varint(1, 300).data(), Bytes({0x08, 0xAC, 0x02}));
  EXPECT_EQ(ProtoWriter().varint(16, 1).data(), Bytes({0x80, 0x01, 0x01}));
  // The key is 3 << 3 | 2 = 0x1A; an empty field still writes its zero length.
  EXPECT_EQ(ProtoWriter().bytes(3, Bytes{}).data(), Bytes({0x1A, 0x00}));
  // Nine bytes of 0xFF fill bits 0 to 62 and the tenth byte, 0x01, adds bit 63.
  EXPECT_EQ(Message::parse({0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}).u(1), UINT64_MAX);
}

TEST(WireCodec, AbsentOrDifferentlyTypedFieldsThrow) {
  Message m = Message::parse(ProtoWriter().varint(1, 5).bytes(3, std::string("x")).data());
  EXPECT_FALSE(m.has(2));
  EXPECT_THROW(m.u(2), std::runtime_error);
  EXPECT_THROW(m.u(3), std::runtime_error);      // bytes, not a number
  EXPECT_THROW(m.bytes(1), std::runtime_error);  // a number, not bytes
  // sub() fetches the field through bytes(), so the wrong wire type throws before anything is
  // parsed.
  EXPECT_THROW(m.sub(1), std::runtime_error);
}

TEST(WireCodec, RejectsMalformedInput) {
  const struct {
    const char* what;
    Bytes raw;
  } cases[] = {
      {"truncated varint", {0x08, 0x80}},
      {"length past the end", {0x1A, 0x05, 'a', 'b'}},
      {"key without value", {0x08}},
      {"start group wire type", {0x0B}},
      {"end group wire type", {0x0C}},
      {"wire type 6", {0x0E}},
      {"wire type 7", {0x0F, 0x00}},
      {"tag 0", {0x00, 0x01}},
      {"varint of 11 bytes", {0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
      {"varint over 64 bits", {0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02}},
      {"truncated fixed32", {0x0D, 0x01, 0x02}},
  };
  // Only the exception type is checked, not which check raised it: the 11-byte varint already
  // fails at its tenth byte, whose bits reach past bit 63.
  for (const auto& c : cases) EXPECT_THROW(Message::parse(c.raw), std::runtime_error) << c.what;
  EXPECT_NO_THROW(Message::parse({})) << "an empty message is valid";
}

TEST(WireCodec, FieldListsEncodeBackToTheSameBytes) {
  Bytes raw = ProtoWriter()
                  .varint(1, 0)
                  .fixed(2, kFixed32, 0x01020304)
                  .bytes(3, std::string("abc"))
                  .fixed(4, kFixed64, 0x1122334455667788ull)
                  .varint(5, 1ull << 40)
                  .data();
  Message m = Message::parse(raw);
  EXPECT_EQ(m.u(2), 0x01020304u);
  EXPECT_EQ(m.u(4), 0x1122334455667788ull);
  // This holds because the writer produced the shortest varints; input with padded varints would
  // come back shorter.
  EXPECT_EQ(encodeFields(m.fields), raw);
}

}  // namespace
}  // namespace devsim

// How a template goes onto the wire: one sub-message (field 5) per entry.
#include <gtest/gtest.h>

#include "codec_support.h"

namespace {

// The function number is field 1 and opens each expected message of the template tests.
const Bytes kFunction = bytes({0x08, FN_CREATE_OBJECT});

struct EncodingCase {
  const char* name;
  CK_ATTRIBUTE_TYPE type;
  Bytes value;
  // Kept apart from an empty value, because a null pointer with a length and a valid pointer with
  // length 0 are encoded differently.
  bool nullValue;
  CK_ULONG length;
  Bytes expected;  // the attribute sub-message, after tag 0x2A and its length
};

// Lets GoogleTest show the case name in a failure instead of the raw bytes of the struct.
void PrintTo(const EncodingCase& c, std::ostream* os) { *os << c.name; }

class TemplateEncoding : public testing::TestWithParam<EncodingCase> {};

TEST_P(TemplateEncoding, EncodesOneEntry) {
  const EncodingCase& c = GetParam();
  // Copied because the parameter is const while pValue of a CK_ATTRIBUTE is a pointer to non-const
  // data.
  Bytes value = c.value;
  CK_ATTRIBUTE attribute{c.type, c.nullValue ? nullptr : value.data(), c.length};
  // 0x2A is field 5 with a length in front. That length is one byte here, so an expected body must
  // stay below 128 bytes.
  Bytes expected = kFunction + bytes({0x2A, static_cast<int>(c.expected.size())}) + c.expected;
  EXPECT_EQ(encodeTemplate(&attribute, 1), expected);
}

// Gives the number in the machine's own byte order, as an application would hold it in memory.
Bytes ulongBytes(CK_ULONG v) {
  Bytes out(sizeof v);
  memcpy(out.data(), &v, sizeof v);
  return out;
}

// Types are varints, so CKA_KEY_TYPE, 0x100, becomes 80 02. Integers keep only their low 32 bits:
// 0x1234567890 is cut to 0x34567890 and written as 90 F1 D9 A2 03. An integer given in a single
// byte is read at that width. EmptyValue holds an "x" so that its pointer is not null; with length
// 0 that byte must not be sent.
INSTANTIATE_TEST_SUITE_P(
    Cases, TemplateEncoding,
    testing::Values(
        // An integer-typed attribute travels as field 4, whatever the CK_ULONG width.
        EncodingCase{"ClassAsInteger", CKA_CLASS, ulongBytes(CKO_PRIVATE_KEY), false, 8,
                     bytes({0x08, 0x00, 0x20, 0x03})},
        EncodingCase{"KeyTypeShortValue", CKA_KEY_TYPE, bytes({0x03}), false, 1, bytes({0x08, 0x80, 0x02, 0x20, 0x03})},
        EncodingCase{"ValueLenAsInteger", CKA_VALUE_LEN, ulongBytes(0x1234567890ULL), false, 8,
                     bytes({0x08, 0xE1, 0x02, 0x20, 0x90, 0xF1, 0xD9, 0xA2, 0x03})},
        // Booleans travel as field 5; any non-zero byte is true.
        EncodingCase{"TokenTrue", CKA_TOKEN, bytes({0x01}), false, 1, bytes({0x08, 0x01, 0x28, 0x01})},
        EncodingCase{"TokenTwoIsTrue", CKA_TOKEN, bytes({0x02}), false, 1, bytes({0x08, 0x01, 0x28, 0x01})},
        EncodingCase{"SignFalse", CKA_SIGN, bytes({0x00}), false, 1, bytes({0x08, 0x88, 0x02, 0x28, 0x00})},
        EncodingCase{"VendorBoolean", CKA_VENDOR_DEFINED + 2, bytes({0x01}), false, 1,
                     bytes({0x08, 0x82, 0x80, 0x80, 0x80, 0x08, 0x28, 0x01})},
        // Anything else: the length (field 2) and the bytes (field 3).
        EncodingCase{"LabelBytes", CKA_LABEL, text("hello"), false, 5,
                     bytes({0x08, 0x03, 0x10, 0x05, 0x1A, 0x05}) + text("hello")},
        // A size-only entry: the length and, when it is not 0, an empty value.
        EncodingCase{"NullValueWithLength", CKA_LABEL, {}, true, 16, bytes({0x08, 0x03, 0x10, 0x10, 0x1A, 0x00})},
        EncodingCase{"NullValueNoLength", CKA_LABEL, {}, true, 0, bytes({0x08, 0x03, 0x10, 0x00})},
        EncodingCase{"EmptyValue", CKA_ID, text("x"), false, 0, bytes({0x08, 0x82, 0x02, 0x10, 0x00})}),
    [](const testing::TestParamInfo<EncodingCase>& info) { return info.param.name; });

// With the last argument true, the values and lengths given in the template are left out.
// CKA_KEY_TYPE shrinks to the three bytes 08 80 02, although its entry holds CKK_EC.
TEST(TemplateEncoding, ReadRequestCarriesOnlyTypes) {
  CK_ULONG keyType = CKK_EC;
  CK_BBOOL yes = CK_TRUE;
  char label[] = "label";
  CK_ATTRIBUTE attributes[] = {{CKA_KEY_TYPE, &keyType, sizeof keyType}, {CKA_TOKEN, &yes, 1}, {CKA_LABEL, label, 5}};
  Bytes expected = kFunction + bytes({0x2A, 0x03, 0x08, 0x80, 0x02}) + bytes({0x2A, 0x02, 0x08, 0x01}) +
                   bytes({0x2A, 0x02, 0x08, 0x03});
  EXPECT_EQ(encodeTemplate(attributes, 3, true), expected);
}

// A null template is accepted as long as the count is 0, and only the function number is written.
TEST(TemplateEncoding, EmptyTemplateWritesNothing) {
  EXPECT_EQ(encodeTemplate(nullptr, 0), kFunction);
  EXPECT_EQ(encodeTemplate(nullptr, 0, true), kFunction);
}

TEST(TemplateEncoding, TemplateLeftUnchanged) {
  // This size-only entry goes out with an empty value, but that must not be written back: the
  // caller's pointer stays null and the length 16.
  CK_ATTRIBUTE attribute{CKA_LABEL, nullptr, 16};
  encodeTemplate(&attribute, 1);
  EXPECT_EQ(attribute.pValue, nullptr);
  EXPECT_EQ(attribute.ulValueLen, 16u);
}

TEST(TemplateEncoding, OverflowingTemplateFailsWithStreamFull) {
  Bytes big(3000, 'x');
  // The value of 3000 bytes cannot fit the 2048-byte buffer, so the encoder has to pass on the
  // failure of the stream. The message checked below is nanopb's own.
  CK_ATTRIBUTE attribute{CKA_VALUE, big.data(), big.size()};
  pbCommand command = pbCommand_init_zero;
  TemplateStruct tmpl{&attribute, 1};
  command.attributes.funcs.encode = bEncodeAttribs;
  // Only the address is stored and it is used during pb_encode, so the template must live until
  // then.
  command.attributes.arg = &tmpl;
  Bytes buffer(2048);
  pb_ostream_t stream = pb_ostream_from_buffer(buffer.data(), buffer.size());
  EXPECT_FALSE(pb_encode(&stream, pbCommand_fields, &command));
  EXPECT_STREQ(stream.errmsg, "stream full");
}

TEST(DataEncoding, NullReferenceFails) {
  pbCommand command = pbCommand_init_zero;
  command.data.funcs.encode = bEncodeData;
  // The callback is set but has nothing to refer to; this must fail the whole message, not send it
  // without the field.
  command.data.arg = nullptr;
  Bytes buffer(64);
  pb_ostream_t stream = pb_ostream_from_buffer(buffer.data(), buffer.size());
  EXPECT_FALSE(pb_encode(&stream, pbCommand_fields, &command));
}

TEST(DataEncoding, BytesFieldCarriesTheReference) {
  pbCommand command = pbCommand_init_zero;
  command.function = FN_LOGIN;
  DataStruct pin;
  vSetEncodeBytes(command.data, pin, "1234", 4);
  Bytes buffer(64);
  pb_ostream_t stream = pb_ostream_from_buffer(buffer.data(), buffer.size());
  ASSERT_TRUE(pb_encode(&stream, pbCommand_fields, &command));
  // The buffer is larger than the message, so it is cut to the bytes written before comparing. In
  // a command the data is field 4, tag 0x22, whereas a reply carries it in field 3.
  buffer.resize(stream.bytes_written);
  EXPECT_EQ(buffer, bytes({0x08, FN_LOGIN, 0x22, 0x04}) + text("1234"));
}

}  // namespace

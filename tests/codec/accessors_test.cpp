/*
 * Checks the helpers that sort attribute types into booleans and integers, and those that read,
 * search and free the entries of a CallStruct. The type decides which reader applies, and the
 * stored length decides how many bytes are read. A last test covers the conversion of hex digits
 * to bytes.
 */
#include <gtest/gtest.h>

#include "codec_support.h"
#include "context.h"

namespace {

// Each type is put to both predicates, so the two tables must not overlap; the third group belongs
// to neither and is handled as bytes.
TEST(TypeTables, BooleanAndIntegerMembership) {
  for (CK_ATTRIBUTE_TYPE type :
       {CKA_TOKEN, CKA_PRIVATE, CKA_TRUSTED, CKA_SENSITIVE, CKA_DERIVE, CKA_EXTRACTABLE, CKA_ALWAYS_SENSITIVE,
        CKA_MODIFIABLE, CKA_DESTROYABLE, CKA_ALWAYS_AUTHENTICATE, CKA_WRAP_WITH_TRUSTED, CKA_VENDOR_DEFINED + 2}) {
    EXPECT_TRUE(isBoolType(type)) << std::hex << type;
    EXPECT_FALSE(isLongType(type)) << std::hex << type;
  }
  for (CK_ATTRIBUTE_TYPE type :
       {CKA_CLASS, CKA_CERTIFICATE_TYPE, CKA_CERTIFICATE_CATEGORY, CKA_JAVA_MIDP_SECURITY_DOMAIN,
        CKA_NAME_HASH_ALGORITHM, CKA_KEY_TYPE, CKA_MODULUS_BITS, CKA_VALUE_LEN, CKA_KEY_GEN_MECHANISM}) {
    EXPECT_TRUE(isLongType(type)) << std::hex << type;
    EXPECT_FALSE(isBoolType(type)) << std::hex << type;
  }
  for (CK_ATTRIBUTE_TYPE type : {CKA_LABEL, CKA_ID, CKA_VALUE, CKA_VENDOR_DEFINED + 1, CKA_START_DATE}) {
    EXPECT_FALSE(isBoolType(type)) << std::hex << type;
    EXPECT_FALSE(isLongType(type)) << std::hex << type;
  }
  // Only the low 32 bits of a type are compared.
  EXPECT_TRUE(isBoolType(0x100000001ULL));
}

TEST(CallStructAccessors, ReadValuesByWidth) {
  // These values come from malloc because vFreeCallStruct frees them below.
  uint32_t* four = static_cast<uint32_t*>(malloc(4));
  *four = 7;
  // The number needs more than 32 bits, so a reader that cut it to four bytes would fail.
  CK_ULONG* eight = static_cast<CK_ULONG*>(malloc(8));
  *eight = 0x123456789ULL;
  // Left unset on purpose: a width of 2 is refused before the content matters.
  unsigned char* two = static_cast<unsigned char*>(malloc(2));
  CallStruct set{};
  set.entries[0] = {CKA_KEY_TYPE, four, 4};
  set.entries[1] = {CKA_MODULUS_BITS, eight, 8};
  set.entries[2] = {CKA_VALUE_LEN, two, 2};
  // Points at the shared constant, which is not on the heap and must not be freed.
  set.entries[3] = {CKA_TOKEN, const_cast<CK_BBOOL*>(&s_TRUE), 1};
  set.count = 4;

  CK_ULONG value = 0;
  EXPECT_TRUE(bGetLong(&set, CKA_KEY_TYPE, &value));
  EXPECT_EQ(value, 7u);
  EXPECT_TRUE(bGetLong(&set, CKA_MODULUS_BITS, &value));
  EXPECT_EQ(value, 0x123456789ULL);
  EXPECT_FALSE(bGetLong(&set, CKA_VALUE_LEN, &value));
  EXPECT_FALSE(bGetLong(&set, CKA_LABEL, &value));
  EXPECT_FALSE(bGetLong(nullptr, CKA_KEY_TYPE, &value));
  CK_BBOOL flag = CK_FALSE;
  EXPECT_TRUE(bGetBool(&set, CKA_TOKEN, &flag));
  EXPECT_EQ(flag, CK_TRUE);
  // Starts at a value that is no valid position, so the 2 must come from the search.
  unsigned char index = 0xFF;
  EXPECT_TRUE(bFindAttrib(&set, CKA_VALUE_LEN, &index));
  EXPECT_EQ(index, 2);

  // Only heap values are freed; every pointer ends up null, the count stays.
  EXPECT_FALSE(isAttribOnHeap(&set.entries[3]));
  EXPECT_TRUE(isAttribOnHeap(&set.entries[0]));
  vFreeCallStruct(&set);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(set.entries[i].pValue, nullptr);
  EXPECT_EQ(set.count, 4);
  vFreeCallStruct(nullptr);
}

TEST(CallStructAccessors, ParseSingleAttributes) {
  uint32_t seven = 7;
  CK_ATTRIBUTE four{CKA_KEY_TYPE, &seven, 4};
  CK_ULONG out = 0;
  EXPECT_TRUE(bParseLong(&out, &four));
  EXPECT_EQ(out, 7u);
  // Any non-zero byte counts as true and is returned as CK_TRUE, not as 2.
  CK_BYTE byte = 0x02;
  CK_ATTRIBUTE one{CKA_TOKEN, &byte, 1};
  CK_BBOOL flag = CK_FALSE;
  EXPECT_TRUE(bParseBool(&flag, &one));
  EXPECT_EQ(flag, CK_TRUE);
  CK_ATTRIBUTE wrong{CKA_TOKEN, &seven, 4};
  EXPECT_FALSE(bParseBool(&flag, &wrong));
}

TEST(Hex2Bin, PairsOfDigits) {
  char out[4] = {};
  EXPECT_EQ(hex2bin("0aFf", out), 2);
  EXPECT_EQ(static_cast<unsigned char>(out[0]), 0x0A);
  EXPECT_EQ(static_cast<unsigned char>(out[1]), 0xFF);
  // The last digit has no partner and is dropped: "abc" gives the single byte AB.
  EXPECT_EQ(hex2bin("abc", out), 1);
  EXPECT_EQ(static_cast<unsigned char>(out[0]), 0xAB);
}

}  // namespace

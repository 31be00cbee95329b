// The base32 decoder of 2FA secrets, against its cases and coreutils' base32.
#include "cryptoutils/base32.h"

#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <cstring>
#include <string>
#include <vector>

#include "toolbox_files.h"
#include "tools.h"
#include "work_dir.h"

namespace {

// Returns the whole buffer of size + 1 bytes, not just the decoded ones. The 0xEE filler shows
// which bytes the decoder left alone, including the one past the size it was given.
std::string decoded(const char* text, unsigned long size, int& result) {
  std::vector<unsigned char> out(size + 1, 0xEE);
  result = base32_decode(text, out.data(), size);
  return std::string(out.begin(), out.end());
}

TEST(Base32, TheCasesPeopleType) {
  const struct {
    const char* text;
    int result;
    const char* bytes;
  } cases[] = {
      {"MZXW6", 3, "foo"},    {"mzxw6", 3, "foo"},
      {"MZ XW-6", 3, "foo"},  {"M\tZ\nX\rW6", 3, "foo"},
      {"MZXW6===", 3, "foo"}, {"MZXW6=ZZZZ", 3, "foo"},  // '=' ends the text
      {"MZXW6YQ", 4, "foob"}, {"", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    int result = 0;
    std::string out = decoded(c.text, 16, result);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(out.substr(0, std::strlen(c.bytes) + 1), std::string(c.bytes) + '\0');  // zero byte after them
  }
}

TEST(Base32, DigitsThatLookLikeLetters) {
  // 0, 1 and 8 stand for O, L and B.
  int withDigits = 0, withLetters = 0;
  // Compares all 17 bytes of both buffers, so the filler after the decoded bytes must match as
  // well.
  EXPECT_EQ(decoded("01823456", 16, withDigits), decoded("OLB23456", 16, withLetters));
  EXPECT_EQ(withDigits, withLetters);
  int result = 0;
  decoded("MZX9W6", 16, result);
  EXPECT_EQ(result, -1);
  decoded("MZ_W6", 16, result);
  EXPECT_EQ(result, -1);
}

TEST(Base32, TheOutputBoundsTheDecoding) {
  int result = 0;
  // "MZXW6YTB" encodes the 5 bytes "fooba".
  std::string out = decoded("MZXW6YTB", 4, result);
  EXPECT_EQ(result, 4);
  // The buffer has 5 bytes and the decoder was told 4, so the fifth must still be filler.
  EXPECT_EQ(out.substr(0, 5), std::string("foob") + '\xEE');  // no terminating zero when full
  // Once full, the rest is not read, invalid characters included.
  decoded("MZXW6YTB!!", 4, result);
  EXPECT_EQ(result, 4);
  out = decoded("MZXW6", 0, result);
  EXPECT_EQ(result, 0);
  // The cast is needed where char is signed: 0xEE would otherwise compare as -18 against 238.
  EXPECT_EQ(static_cast<unsigned char>(out[0]), 0xEE);
}

TEST(Base32, AgreesWithCoreutilsOnRandomBytes) {
  testing_support::ScopedWorkDir dir("");
  // Lengths 1 to 64 cover each remainder modulo 5, and so each amount of '=' padding. With -w0 the
  // longer texts stay on one line.
  for (size_t length = 1; length <= 64; ++length) {
    std::vector<unsigned char> data(length);
    RAND_bytes(data.data(), static_cast<int>(length));
    toolbox_testing::writeFile("data", std::string(data.begin(), data.end()));
    testing_support::ToolRun encoded = testing_support::runTool("base32 -w0 data");
    ASSERT_EQ(encoded.status, 0);
    std::vector<unsigned char> out(length + 1, 0xEE);
    // The size passed is length + 1, which leaves room for the terminating zero checked below.
    ASSERT_EQ(base32_decode(encoded.output.c_str(), out.data(), out.size()), static_cast<int>(length))
        << encoded.output;
    EXPECT_EQ(std::vector<unsigned char>(out.begin(), out.begin() + length), data) << encoded.output;
    EXPECT_EQ(out[length], 0);
  }
}

}  // namespace

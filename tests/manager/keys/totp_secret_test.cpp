// The enrolment command's decoding of a TOTP secret typed as base32 text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "totpsecret.h"

namespace {

// These 20 bytes are 160 bits, which is exactly 32 base32 characters and needs no padding.
const std::string kRfc6238 = "12345678901234567890";  // RFC 6238's SHA-1 secret

struct SecretCase {
  const char* name;
  std::string text;
  bool accepted;
  std::string secret;  // when accepted
};

class TotpSecrets : public testing::TestWithParam<SecretCase> {};

TEST_P(TotpSecrets, DecodeWholeOrNotAtAll) {
  const SecretCase& c = GetParam();
  // The leftover byte shows two things: an accepted text replaces the old content instead of
  // adding to it, and a refused one leaves it alone.
  std::vector<unsigned char> secret = {0xEE};
  EXPECT_EQ(bDecodeTotpSecret(c.text, secret), c.accepted);
  if (c.accepted)
    EXPECT_EQ(std::string(secret.begin(), secret.end()), c.secret);
  else
    EXPECT_EQ(secret, std::vector<unsigned char>{0xEE});  // untouched
}

// GEZA is 00110 00100 11001 00000, which gives 0x31 0x32 ("12") and four bits to drop. In M1Q8 the
// 1 has to count as L (01011) to give 0x62 0xe0; of the 8 only the top bit reaches the result. At
// the limit, 820 characters hold 4100 bits, so 512 bytes and four spare bits, while 824 would make
// 515 bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, TotpSecrets,
    testing::Values(SecretCase{"UpperCase", "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ", true, kRfc6238},
                    SecretCase{"LowerCaseBlanksDashes", "gezd gnbv-gy3t qojq\tgezd-gnbv gy3t qojq\n", true, kRfc6238},
                    SecretCase{"Padded", "GEZA====", true, "12"},
                    SecretCase{"PaddingThenBlanks", "GEZA== = -\n", true, "12"},
                    SecretCase{"LookAlikeDigits", "M1Q8", true, "\x62\xe0"},
                    SecretCase{"NotInTheAlphabet", "GEZDGNB9", false, ""}, SecretCase{"Empty", "", false, ""},
                    SecretCase{"OnlySkipped", " - \n", false, ""}, SecretCase{"OnlyPadding", "====", false, ""},
                    SecretCase{"TextAfterPadding", "GEZA====GEZA", false, ""},
                    SecretCase{"LongestSecret", std::string(820, 'A'), true, std::string(512, '\0')},
                    SecretCase{"OneByteTooLong", std::string(824, 'A'), false, ""}),
    [](const testing::TestParamInfo<SecretCase>& info) { return info.param.name; });

}  // namespace

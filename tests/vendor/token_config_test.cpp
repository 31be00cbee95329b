// u32GetTokenConfig: the record's header checks, and how the device's policy
// lands in the 8 bytes.
#include <gtest/gtest.h>

#include <cstring>

#include "device_requests.h"
#include "p11.h"
#include "vexor_vendor.h"
#include "work_dir.h"

namespace {

using vendor_test::describe;
using vendor_test::device;
using vendor_test::reply;

const std::string kSerial = "1F0000000009";
// Differs both from zero and from the 0x5A filler, so either one written over the reserved byte
// would be noticed.
constexpr uint8_t kReserved = 0xA5;

// Each byte starts as 0x5A, which is 90 and matches no value the tests expect, so a field the call
// failed to write stands out. The header is then made valid, and tests that need a bad one change
// it afterwards.
tVEXORConfig freshRecord() {
  tVEXORConfig config;
  std::memset(&config, 0x5A, sizeof config);
  config.version = 1;
  config.size = 8;
  config.reserved = kReserved;
  return config;
}

struct HeaderCase {
  const char* name;
  uint8_t version;
  uint8_t size;
};

void PrintTo(const HeaderCase& c, std::ostream* out) { *out << c.name; }

class TokenConfigHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(TokenConfigHeader, WrongHeaderIsRefusedWithoutTraffic) {
  devsim::Simulator sim({{device(kSerial)}});
  testing_support::ScopedWorkDir dir;
  testing_support::Initialized init;
  sim.clearLogs(kSerial);
  tVEXORConfig config = freshRecord();
  config.version = GetParam().version;
  config.size = GetParam().size;
  // Copied after the header is spoiled, so the comparison below covers the whole record, the wrong
  // header included.
  const tVEXORConfig before = config;

  EXPECT_EQ(u32GetTokenConfig(0, &config), CKR_ARGUMENTS_BAD);

  EXPECT_EQ(std::memcmp(&config, &before, sizeof config), 0);
  EXPECT_TRUE(sim.requests(kSerial).empty());
}

// Each row moves one header value a single step from the accepted pair, version 1 and size 8, and
// keeps the other right, so both checks are tested separately and on both sides.
INSTANTIATE_TEST_SUITE_P(VendorFunctions, TokenConfigHeader,
                         ::testing::Values(HeaderCase{"VersionZero", 0, 8}, HeaderCase{"VersionTwo", 2, 8},
                                           HeaderCase{"SizeSeven", 1, 7}, HeaderCase{"SizeNine", 1, 9}),
                         [](const ::testing::TestParamInfo<HeaderCase>& info) { return info.param.name; });

TEST(TokenConfig, NullRecordIsRefusedWithoutTraffic) {
  devsim::Simulator sim({{device(kSerial)}});
  testing_support::ScopedWorkDir dir;
  testing_support::Initialized init;
  sim.clearLogs(kSerial);

  EXPECT_EQ(u32GetTokenConfig(0, nullptr), CKR_ARGUMENTS_BAD);
  EXPECT_TRUE(sim.requests(kSerial).empty());
}

TEST(TokenConfig, BeforeInitializeAnswersNotInitialisedAfterItsTraceLine) {
  devsim::Simulator sim({{device(kSerial)}});
  testing_support::ScopedWorkDir dir(R"({"logging": {"loglevel": 10, "logfile": "module.log"}})");
  tVEXORConfig config = freshRecord();
  const tVEXORConfig before = config;

  EXPECT_EQ(u32GetTokenConfig(0, &config), CKR_CRYPTOKI_NOT_INITIALIZED);

  EXPECT_EQ(std::memcmp(&config, &before, sizeof config), 0);
  // The line must be there although C_Initialize has not run, so the logging settings have to take
  // effect before the module is initialised.
  EXPECT_NE(dir.read("module.log").find("TRACE : u32GetTokenConfig"), std::string::npos);
}

TEST(TokenConfig, ReadsTheDevicePolicyAndLeavesTheReservedByte) {
  devsim::Simulator sim({{device(kSerial)}});
  testing_support::ScopedWorkDir dir;
  testing_support::Initialized init;
  // The four values set here are all different, so two fields swapped in the record would be
  // caught.
  ASSERT_EQ(u32SetMaxLoginFailCnt(0, CKU_USER, 4), CKR_OK);
  ASSERT_EQ(u32SetMaxLoginFailCnt(0, CKU_SO, 9), CKR_OK);
  ASSERT_EQ(u32SetSessionTimeout(0, 15), CKR_OK);
  ASSERT_EQ(u32SetBitOptions(0, 0x0003), CKR_OK);
  sim.clearLogs(kSerial);
  tVEXORConfig config = freshRecord();

  ASSERT_EQ(u32GetTokenConfig(0, &config), CKR_OK);

  EXPECT_EQ(config.version, 1);
  EXPECT_EQ(config.size, 8);
  EXPECT_EQ(config.maxUserLoginFailures, 4);
  EXPECT_EQ(config.maxSOLoginFailures, 9);
  EXPECT_EQ(config.sessionTimeoutMinutes, 15);
  EXPECT_EQ(config.reserved, kReserved);
  EXPECT_EQ(config.bitOptions, 0x0003);
  auto requests = sim.requests(kSerial);
  ASSERT_EQ(requests.size(), 1u);
  // One request with nothing but its function code is enough; the whole policy comes back in a
  // single reply.
  EXPECT_EQ(describe(requests[0]), "1=53");
}

TEST(TokenConfig, OptionBitsMergeIntoThePolicy) {
  devsim::Simulator sim({{device(kSerial)}});
  testing_support::ScopedWorkDir dir;
  testing_support::Initialized init;
  ASSERT_EQ(u32SetSessionTimeout(0, 20), CKR_OK);
  ASSERT_EQ(u32SetMaxLoginFailCnt(0, CKU_USER, 6), CKR_OK);

  // The request carries only the option bits, so the timeout and the login limit set above must
  // survive on the device.
  ASSERT_EQ(u32SetBitOptions(0, 0x0004), CKR_OK);

  tVEXORConfig config = freshRecord();
  ASSERT_EQ(u32GetTokenConfig(0, &config), CKR_OK);
  EXPECT_EQ(config.bitOptions, 0x0004);
  EXPECT_EQ(config.sessionTimeoutMinutes, 20) << "the other values stay";
  EXPECT_EQ(config.maxUserLoginFailures, 6);
}

TEST(TokenConfig, ValuesBeyondTheRecordAreCut) {
  devsim::Simulator sim({{device(kSerial)}});
  testing_support::ScopedWorkDir dir;
  testing_support::Initialized init;
  devsim::ProtoWriter policy;
  // Policy fields 1 to 4 are the user limit, the SO limit, the timeout and the option bits. Each
  // is too large for its place and keeps only its low bits: 300 becomes 44, 263 becomes 7, 1000
  // becomes 232 and 0x12345 becomes 0x2345.
  policy.varint(1, 300).varint(2, 263).varint(3, 1000).varint(4, 0x12345);
  // The policy travels as a sub-message in field 9 of the reply, after the rv.
  sim.answerNextWith(kSerial, {reply(CKR_OK).message(9, policy).data()});
  tVEXORConfig config = freshRecord();

  ASSERT_EQ(u32GetTokenConfig(0, &config), CKR_OK);

  EXPECT_EQ(config.maxUserLoginFailures, 300 & 0xFF);
  EXPECT_EQ(config.maxSOLoginFailures, 263 & 0xFF);
  EXPECT_EQ(config.sessionTimeoutMinutes, 1000 & 0xFF);
  EXPECT_EQ(config.bitOptions, 0x2345);
  EXPECT_EQ(config.reserved, kReserved);
}

TEST(TokenConfig, MissingPolicyValuesCountAsZero) {
  devsim::Simulator sim({{device(kSerial)}});
  testing_support::ScopedWorkDir dir;
  testing_support::Initialized init;
  devsim::ProtoWriter policy;
  // Only the timeout is sent. The other values must come out as 0 and not as the 0x5A already in
  // the record.
  policy.varint(3, 12);
  sim.answerNextWith(kSerial, {reply(CKR_OK).message(9, policy).data()});
  tVEXORConfig config = freshRecord();

  ASSERT_EQ(u32GetTokenConfig(0, &config), CKR_OK);

  EXPECT_EQ(config.maxUserLoginFailures, 0);
  EXPECT_EQ(config.maxSOLoginFailures, 0);
  EXPECT_EQ(config.sessionTimeoutMinutes, 12);
  EXPECT_EQ(config.bitOptions, 0);
  EXPECT_EQ(config.reserved, kReserved);
}

TEST(TokenConfig, ReplyWithoutPolicyLeavesTheRecordAndGivesItsRv) {
  devsim::Simulator sim({{device(kSerial)}});
  testing_support::ScopedWorkDir dir;
  testing_support::Initialized init;
  // The reply has an rv but no field 9, so there is nothing to copy and the device's code goes
  // straight to the caller.
  sim.answerNextWith(kSerial, {reply(CKR_DEVICE_ERROR).data()});
  tVEXORConfig config = freshRecord();
  const tVEXORConfig before = config;

  EXPECT_EQ(u32GetTokenConfig(0, &config), CKR_DEVICE_ERROR);

  EXPECT_EQ(std::memcmp(&config, &before, sizeof config), 0);
}

}  // namespace

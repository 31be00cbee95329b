// C_GetTokenInfo: the device's record, blank-padded.
#include <gtest/gtest.h>

#include "devices.h"
#include "p11.h"
#include "vexor.pb.h"
#include "work_dir.h"

using namespace testing_support;

namespace {

// The spec is filled in before the simulator is built from it, and the simulator is declared
// before Initialized, so on leaving the test the module is finalized while its device still
// exists.
TEST(TokenInfo, CopiedFromTheDeviceAndBlankPadded) {
  devsim::DeviceSpec spec = device("000000000001");
  spec.label = "My token";
  spec.firmwareMajor = 1;
  spec.firmwareMinor = 7;
  devsim::Simulator sim(devices({spec}));
  ScopedWorkDir dir;
  Initialized init;
  CK_TOKEN_INFO info;
  memset(&info, 0, sizeof info);
  ASSERT_EQ(C_GetTokenInfo(0, &info), CKR_OK);
  // These fields have a fixed width and no terminating null: "My token" is 8 characters, so 24
  // blanks must follow, and the 12-digit serial number gets 4.
  EXPECT_EQ(field(info.label), padded("My token", 32));
  EXPECT_EQ(field(info.manufacturerID), padded("Calderix", 32));
  EXPECT_EQ(field(info.model), padded("Vexor", 16));
  EXPECT_EQ(field(info.serialNumber), padded("000000000001", 16));
  EXPECT_EQ(info.firmwareVersion.major, 1);
  EXPECT_EQ(info.firmwareVersion.minor, 7);
  EXPECT_TRUE(info.flags & CKF_TOKEN_INITIALIZED);
  EXPECT_TRUE(info.flags & CKF_USER_PIN_INITIALIZED);
  EXPECT_GT(info.ulMaxPinLen, 0u);
  // The log runs from the start of the simulator, so a count of one also shows that C_Initialize
  // did not ask for the record. The size is asserted because the next line indexes the list.
  std::vector<devsim::Message> asked = requestsOf(sim, "000000000001", FN_GET_TOKEN_INFO);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].fields.size(), 1u);  // the function code only
}

// A count the device does not reveal comes as all 32 bits set: PKCS#11's
// CK_UNAVAILABLE_INFORMATION, all bits of the host's CK_ULONG. 0 is
// CK_EFFECTIVELY_INFINITE and stays 0.
TEST(TokenInfo, CountsTheDeviceDoesNotRevealAreUnavailable) {
  devsim::Simulator sim(devices({device("000000000001")}));
  ScopedWorkDir dir;
  Initialized init;
  CK_TOKEN_INFO info;
  // The simulated device's token (SoftHSM2) reveals neither its session
  // counts nor its memory, and sets no session limit.
  ASSERT_EQ(C_GetTokenInfo(0, &info), CKR_OK);
  EXPECT_EQ(info.ulSessionCount, CK_UNAVAILABLE_INFORMATION);
  EXPECT_EQ(info.ulRwSessionCount, CK_UNAVAILABLE_INFORMATION);
  EXPECT_EQ(info.ulTotalPublicMemory, CK_UNAVAILABLE_INFORMATION);
  EXPECT_EQ(info.ulFreePrivateMemory, CK_UNAVAILABLE_INFORMATION);
  EXPECT_EQ(info.ulMaxSessionCount, CK_EFFECTIVELY_INFINITE);

  // Every count of the record, from a device that reveals none of them but
  // the two limits it sets to "no limit".
  devsim::ProtoWriter record;
  // Fields 6 and 8 are the zero limits; the eight numbers in the loop below are the counts left
  // unrevealed.
  record.bytes(1, std::string(32, ' ')).bytes(2, std::string(32, ' ')).bytes(3, std::string(16, ' '));
  record.bytes(4, std::string(16, ' ')).varint(5, 0).varint(6, 0).varint(8, 0);
  for (uint32_t count : {7u, 9u, 10u, 11u, 12u, 13u, 14u, 15u}) record.varint(count, 0xFFFFFFFF);
  record.varint(16, 2).varint(17, 0).varint(18, 2).varint(19, 3).bytes(20, std::string(16, '0'));
  // Queued only after the first C_GetTokenInfo, which would otherwise have taken this answer. The
  // record travels as field 8, beside the result code in field 1.
  sim.answerNextOf("000000000001", FN_GET_TOKEN_INFO,
                   {devsim::ProtoWriter().varint(1, CKR_OK).message(8, record).data()});
  // Clears what the first call left, so that old values cannot satisfy the checks below.
  memset(&info, 0, sizeof info);
  ASSERT_EQ(C_GetTokenInfo(0, &info), CKR_OK);
  EXPECT_EQ(info.ulMaxSessionCount, CK_EFFECTIVELY_INFINITE);
  EXPECT_EQ(info.ulMaxRwSessionCount, CK_EFFECTIVELY_INFINITE);
  // With a 64-bit CK_ULONG, a count copied as it came would be 0xFFFFFFFF and fail here; it has to
  // be widened to all 64 bits.
  for (CK_ULONG count : {info.ulSessionCount, info.ulRwSessionCount, info.ulMaxPinLen, info.ulMinPinLen,
                         info.ulTotalPublicMemory, info.ulFreePublicMemory, info.ulTotalPrivateMemory,
                         info.ulFreePrivateMemory})
    EXPECT_EQ(count, CK_UNAVAILABLE_INFORMATION);
}

TEST(TokenInfo, UninitialisedToken) {
  devsim::DeviceSpec spec = device("000000000001");
  spec.initialised = false;
  devsim::Simulator sim(devices({spec}));
  ScopedWorkDir dir;
  Initialized init;
  CK_TOKEN_INFO info;
  ASSERT_EQ(C_GetTokenInfo(0, &info), CKR_OK);
  EXPECT_FALSE(info.flags & CKF_TOKEN_INITIALIZED);
}

TEST(TokenInfo, UnpluggedDeviceHasNoTokenAndBlankFields) {
  devsim::Simulator sim(devices({device("000000000001")}));
  ScopedWorkDir dir;
  Initialized init;
  // Unplugged after C_Initialize, so slot 0 is already known and stays a valid slot without a
  // token.
  sim.unplug("000000000001");
  CK_TOKEN_INFO info;
  memset(&info, 0, sizeof info);
  CK_RV first = C_GetTokenInfo(0, &info);  // the open transport notices the unplug
  EXPECT_TRUE(first == CKR_FUNCTION_FAILED || first == CKR_TOKEN_NOT_PRESENT) << first;
  memset(&info, 0, sizeof info);
  // The failing call must still write the record: the zeroed fields would hold null bytes, not the
  // blanks expected below.
  EXPECT_EQ(C_GetTokenInfo(0, &info), CKR_TOKEN_NOT_PRESENT);
  EXPECT_EQ(info.flags, 0u);
  EXPECT_EQ(field(info.label), padded("", 32));
  EXPECT_EQ(field(info.serialNumber), padded("", 16));
}

TEST(TokenInfo, Arguments) {
  devsim::Simulator sim(devices({device("000000000001")}));
  ScopedWorkDir dir;
  Initialized init;
  CK_TOKEN_INFO info;
  EXPECT_EQ(C_GetTokenInfo(0, nullptr), CKR_ARGUMENTS_BAD);
  // One device gives slot 0 alone, so 3 names no slot.
  EXPECT_EQ(C_GetTokenInfo(3, &info), CKR_SLOT_ID_INVALID);
}

}  // namespace

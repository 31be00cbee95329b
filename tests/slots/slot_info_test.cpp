// C_GetSlotList and C_GetSlotInfo.
#include <gtest/gtest.h>

#include "devices.h"
#include "p11.h"
#include "work_dir.h"

using namespace testing_support;

namespace {

TEST(SlotList, CountThenTooShortThenFilled) {
  devsim::Simulator sim(devices({device("000000000001"), device("000000000002")}));
  ScopedWorkDir dir;
  Initialized init;
  CK_ULONG count = 99;
  EXPECT_EQ(C_GetSlotList(CK_TRUE, nullptr, nullptr), CKR_ARGUMENTS_BAD);
  ASSERT_EQ(C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
  EXPECT_EQ(count, 2u);
  // 77 is no slot number here, so finding it again after the refused call shows that a short
  // buffer is not even partly filled.
  CK_SLOT_ID slots[2] = {77, 77};
  count = 1;
  EXPECT_EQ(C_GetSlotList(CK_TRUE, slots, &count), CKR_BUFFER_TOO_SMALL);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(slots[0], 77u);
  // The capacity is the 2 that the refused call left in count. Asking without the token filter
  // gives the same two slots, as both devices are plugged in.
  ASSERT_EQ(C_GetSlotList(CK_FALSE, slots, &count), CKR_OK);
  EXPECT_EQ(slots[0], 0u);
  EXPECT_EQ(slots[1], 1u);
}

// The product name given to the simulated device, and the slot description expected for it before
// padding to 64 characters.
struct ProductCase {
  const char* product;
  const char* description;
};

class SlotDescription : public testing::TestWithParam<ProductCase> {};

TEST_P(SlotDescription, ByProduct) {
  devsim::Simulator sim(devices({device("000000000001", GetParam().product)}));
  ScopedWorkDir dir;
  Initialized init;
  CK_SLOT_INFO info;
  // The fill makes a field that the module forgets visible: an unwritten version byte would read
  // 0xAA instead of the expected 0 or 2.
  memset(&info, 0xAA, sizeof info);
  ASSERT_EQ(C_GetSlotInfo(0, &info), CKR_OK);
  EXPECT_EQ(field(info.slotDescription), padded(GetParam().description, 64));
  EXPECT_EQ(field(info.manufacturerID), padded("USB", 32));
  EXPECT_EQ(info.flags, CKF_TOKEN_PRESENT);
  EXPECT_EQ(info.hardwareVersion.major, 2);
  EXPECT_EQ(info.hardwareVersion.minor, 0);
  EXPECT_EQ(info.firmwareVersion.major, 0);
  EXPECT_EQ(info.firmwareVersion.minor, 0);
}

// Gizmo stands for any product the module does not know, and its description has no USB suffix.
// The product doubles as the test name, which GoogleTest restricts to letters, digits and
// underscores, so a product with a space would need another name function.
INSTANTIATE_TEST_SUITE_P(Products, SlotDescription,
                         testing::Values(ProductCase{"Vexor", "Vexor USB"}, ProductCase{"Pellowen", "Pellowen USB"},
                                         ProductCase{"Gizmo", "Unknown"}),
                         [](const testing::TestParamInfo<ProductCase>& info) { return info.param.product; });

TEST(SlotInfo, UnreachableDeviceIsASlotWithoutToken) {
  devsim::Simulator sim(devices({device("000000000001")}));
  ScopedWorkDir dir(R"({"logging": {"loglevel": 50, "logfile": "module.log"}})");
  Initialized init;
  C_CloseAllSessions(0);  // the first exchange opened the device; close it by unplugging
  sim.unplug("000000000001");
  CK_SLOT_INFO info;
  // Another fill pattern, used below to tell fields that were written from fields that were left
  // alone.
  memset(&info, 0x5A, sizeof info);
  // The transport is still open from the clock setting; the next open fails.
  CK_TOKEN_INFO token;
  // This call has to fail on the transport that is still open. The exact code is left open here,
  // because only the state it leaves behind matters to the slot query that follows.
  EXPECT_NE(C_GetTokenInfo(0, &token), CKR_OK);
  ASSERT_EQ(C_GetSlotInfo(0, &info), CKR_OK);
  EXPECT_EQ(info.flags, 0u);
  // Flags 0 and blank text fields only: nothing is said of a device that
  // did not answer.
  EXPECT_EQ(field(info.slotDescription), padded("", 64));
  EXPECT_EQ(field(info.manufacturerID), padded("", 32));
  // The version bytes still hold the fill, so they are not written for an absent device, while the
  // flags and text fields are.
  EXPECT_EQ(info.hardwareVersion.major, 0x5A);
  EXPECT_EQ(info.firmwareVersion.minor, 0x5A);
  EXPECT_NE(dir.read("module.log").find("ERROR : Device not detected"), std::string::npos);
}

TEST(SlotInfo, ArgumentsAndUnknownSlot) {
  devsim::Simulator sim(devices({device("000000000001")}));
  ScopedWorkDir dir;
  Initialized init;
  CK_SLOT_INFO info;
  EXPECT_EQ(C_GetSlotInfo(0, nullptr), CKR_ARGUMENTS_BAD);
  EXPECT_EQ(C_GetSlotInfo(1, &info), CKR_SLOT_ID_INVALID);
  // The largest slot number would become -1 if it were narrowed to a signed index, and must be
  // refused like any other unknown slot.
  EXPECT_EQ(C_GetSlotInfo(~0UL, &info), CKR_SLOT_ID_INVALID);
}

}  // namespace

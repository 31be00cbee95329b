// u32BackupStorage: the piece loop, what ends it, and the device's button.
#include <gtest/gtest.h>

#include "device_requests.h"
#include "p11.h"
#include "vexor_vendor.h"
#include "work_dir.h"

namespace {

using vendor_test::describe;
using vendor_test::device;
using vendor_test::pattern;
using vendor_test::reply;

const std::string kSerial = "1F0000000009";
// With this reply code the device says that more pieces follow, so the loop asks again.
constexpr uint32_t kMoreData = 0x90;
// 524288 bytes, the figure expected in field 11 of the first request below.
constexpr unsigned long kManagerBuffer = 512 * 1024;

// The device's reply carrying one backup piece.
std::vector<uint8_t> piece(uint32_t rv, const std::vector<uint8_t>& data, uint32_t continuation) {
  // Field 2 holds the continuation and field 3 the data. A continuation of 0 leaves field 2 out
  // altogether, as in a last piece.
  devsim::ProtoWriter writer = reply(rv);
  if (continuation != 0) writer.varint(2, continuation);
  writer.bytes(3, data);
  return writer.data();
}

class Backup : public ::testing::Test {
 protected:
  // The fixture's members outlive the test body, so the Initialized object made there ends before
  // the simulator does.
  devsim::Simulator sim{{{device(kSerial)}}};
  testing_support::ScopedWorkDir dir;
};

TEST_F(Backup, CollectsThePiecesAndEchoesEachContinuation) {
  testing_support::Initialized init;
  const auto a = pattern(1000, 1), b = pattern(1000, 2), c = pattern(500, 3);
  sim.answerNextWith(kSerial, {piece(kMoreData, a, 0x11111111), piece(kMoreData, b, 0x22222222), piece(CKR_OK, c, 0)});
  // Cleared after the module has started, so that only the backup's own requests are counted
  // below.
  sim.clearLogs(kSerial);
  // The 0xEE filling makes a write past the last piece visible at index 2500.
  std::vector<uint8_t> buffer(4096, 0xEE);
  unsigned long length = buffer.size();

  ASSERT_EQ(u32BackupStorage(0, buffer.data(), &length), CKR_OK);

  ASSERT_EQ(length, 2500u);
  std::vector<uint8_t> expected = a;
  expected.insert(expected.end(), b.begin(), b.end());
  expected.insert(expected.end(), c.begin(), c.end());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.begin()));
  EXPECT_EQ(buffer[2500], 0xEE) << "nothing written beyond the pieces";
  auto requests = sim.requests(kSerial);
  ASSERT_EQ(requests.size(), 3u);
  // The first request has no field 6; each later one returns there the continuation of the reply
  // before it. Field 11 stays at 4096, the whole buffer, even when only 3096 bytes are left after
  // the first piece.
  EXPECT_EQ(describe(requests[0]), "1=59 11=4096");
  EXPECT_EQ(describe(requests[1]), "1=59 6=286331153 11=4096");  // 0x11111111
  EXPECT_EQ(describe(requests[2]), "1=59 6=572662306 11=4096");  // 0x22222222
}

TEST_F(Backup, OfTheSimulatedDeviceIsItsStorageBlob) {
  testing_support::Initialized init;
  sim.clearLogs(kSerial);
  std::vector<uint8_t> buffer(kManagerBuffer);
  unsigned long length = buffer.size();

  ASSERT_EQ(u32BackupStorage(0, buffer.data(), &length), CKR_OK);

  EXPECT_GT(length, 0u);
  EXPECT_LT(length, kManagerBuffer);
  auto requests = sim.requests(kSerial);
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(describe(requests[0]), "1=59 11=524288");
  // The number of pieces is left open here; what counts is that each request after the first
  // carries a continuation.
  for (size_t i = 1; i < requests.size(); ++i) EXPECT_TRUE(requests[i].has(6)) << "request " << i;
}

TEST_F(Backup, ButtonNotPressedWhenThePolicyAsksForIt) {
  testing_support::Initialized init;
  ASSERT_EQ(u32SetBitOptions(0, VEXOR_OPTION_BUTTON_FOR_BACKUP), CKR_OK);
  sim.setButton(kSerial, false);
  std::vector<uint8_t> buffer(kManagerBuffer);
  unsigned long length = buffer.size();

  EXPECT_EQ(u32BackupStorage(0, buffer.data(), &length), CKR_ACTION_PROHIBITED);
  // A refusal before the first piece sets the length to 0, so the caller cannot take the buffer
  // for a backup.
  EXPECT_EQ(length, 0u);

  sim.setButton(kSerial, true);
  // The failed call left 0 in length, and a length of 0 is rejected as a bad argument, so the size
  // must be set again.
  length = buffer.size();
  EXPECT_EQ(u32BackupStorage(0, buffer.data(), &length), CKR_OK);
  EXPECT_GT(length, 0u);
}

TEST_F(Backup, ButtonNotNeededWithoutTheOption) {
  testing_support::Initialized init;
  // These options leave out the button for backups, so the released button does not stop the call.
  ASSERT_EQ(u32SetBitOptions(0, VEXOR_OPTION_FIDO2), CKR_OK);
  sim.setButton(kSerial, false);
  std::vector<uint8_t> buffer(kManagerBuffer);
  unsigned long length = buffer.size();

  EXPECT_EQ(u32BackupStorage(0, buffer.data(), &length), CKR_OK);
  EXPECT_GT(length, 0u);
}

TEST_F(Backup, PieceLargerThanTheRoomLeftFails) {
  testing_support::Initialized init;
  // The piece has 1200 bytes and the buffer 1000. It is refused whole, not cut to fit, and the
  // length becomes 0.
  sim.answerNextWith(kSerial, {piece(kMoreData, pattern(1200, 1), 0x1234)});
  std::vector<uint8_t> buffer(1000);
  unsigned long length = buffer.size();

  EXPECT_EQ(u32BackupStorage(0, buffer.data(), &length), CKR_FUNCTION_FAILED);
  EXPECT_EQ(length, 0u);
}

TEST_F(Backup, SimulatedStorageIntoTooSmallABufferFails) {
  testing_support::Initialized init;
  // The same outcome with the simulator's own storage, which does not fit into 100 bytes, and no
  // scripted reply.
  std::vector<uint8_t> buffer(100);
  unsigned long length = buffer.size();

  EXPECT_EQ(u32BackupStorage(0, buffer.data(), &length), CKR_FUNCTION_FAILED);
  EXPECT_EQ(length, 0u);
}

// The device promises more but the buffer is full: asking again could only
// fail or loop.
TEST_F(Backup, FullBufferWhileTheDeviceHasMoreEndsTheLoop) {
  testing_support::Initialized init;
  sim.answerNextWith(kSerial, {piece(kMoreData, pattern(1000, 1), 0x1234)});
  sim.clearLogs(kSerial);
  std::vector<uint8_t> buffer(1000);
  unsigned long length = buffer.size();

  // The piece fills the buffer exactly, so its 1000 bytes are kept and counted. The error code is
  // what tells the caller that the backup is incomplete, and the single request shows that the
  // loop did not ask again.
  EXPECT_EQ(u32BackupStorage(0, buffer.data(), &length), CKR_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 1000u);
  EXPECT_EQ(sim.requests(kSerial).size(), 1u);
}

// A device that keeps saying "more" without sending any must not hold the
// caller for ever.
TEST_F(Backup, MoreWithoutDataEndsTheLoop) {
  testing_support::Initialized init;
  // This reply has a new continuation but no data field. The loop gives up on the first such
  // reply, after two requests, and still reports the 500 bytes it had.
  const devsim::ProtoWriter noData = reply(kMoreData).varint(2, 0x5678);
  sim.answerNextWith(kSerial, {piece(kMoreData, pattern(500, 1), 0x1234), noData.data()});
  sim.clearLogs(kSerial);
  std::vector<uint8_t> buffer(4096);
  unsigned long length = buffer.size();

  EXPECT_EQ(u32BackupStorage(0, buffer.data(), &length), CKR_DEVICE_ERROR);
  EXPECT_EQ(length, 500u);
  EXPECT_EQ(sim.requests(kSerial).size(), 2u);
}

TEST_F(Backup, FailingPieceKeepsWhatCameBefore) {
  testing_support::Initialized init;
  const auto first = pattern(800, 4);
  // The second reply is a bare error. Its code reaches the caller unchanged, while length says
  // that the first 800 bytes are valid.
  sim.answerNextWith(kSerial, {piece(kMoreData, first, 0x1234), reply(CKR_ACTION_PROHIBITED).data()});
  std::vector<uint8_t> buffer(4096);
  unsigned long length = buffer.size();

  EXPECT_EQ(u32BackupStorage(0, buffer.data(), &length), CKR_ACTION_PROHIBITED);
  ASSERT_EQ(length, 800u);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), buffer.begin()));
}

TEST_F(Backup, ArgumentsAreCheckedWithoutTraffic) {
  testing_support::Initialized init;
  sim.clearLogs(kSerial);
  std::vector<uint8_t> buffer(64);
  unsigned long length = buffer.size();
  unsigned long empty = 0;

  EXPECT_EQ(u32BackupStorage(3, buffer.data(), &length), CKR_SLOT_ID_INVALID);
  // This is 2 to the power 32, whose low 32 bits are all 0. Were the slot number cut to 32 bits
  // before the check, it would pass as slot 0, which exists.
  EXPECT_EQ(u32BackupStorage(0x100000000ul, buffer.data(), &length), CKR_SLOT_ID_INVALID);
  EXPECT_EQ(u32BackupStorage(0, nullptr, &length), CKR_ARGUMENTS_BAD);
  EXPECT_EQ(u32BackupStorage(0, buffer.data(), nullptr), CKR_ARGUMENTS_BAD);
  EXPECT_EQ(u32BackupStorage(0, buffer.data(), &empty), CKR_ARGUMENTS_BAD);
  // Rejected arguments leave the length as it was, unlike a refusal by the device, which sets it
  // to 0.
  EXPECT_EQ(length, 64u);
  EXPECT_TRUE(sim.requests(kSerial).empty());
}

TEST_F(Backup, NeedsAnInitialisedModule) {
  // No Initialized object is made here, which is the point of the test; the length must stay
  // untouched as well.
  std::vector<uint8_t> buffer(64);
  unsigned long length = buffer.size();
  EXPECT_EQ(u32BackupStorage(0, buffer.data(), &length), CKR_CRYPTOKI_NOT_INITIALIZED);
  EXPECT_EQ(length, 64u);
}

}  // namespace

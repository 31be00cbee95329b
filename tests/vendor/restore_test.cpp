// u32RestoreStorage: the pieces it sends and how the device's answers end
// the transfer.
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
// The answer that asks for the next piece. The transfer goes on only while the device gives it and
// data is left.
constexpr uint32_t kMoreData = 0x90;

// The simulator is declared first so that it runs before the work directory and the module come
// up. Starting the module is left to each test, because one of them needs it not started.
class Restore : public ::testing::Test {
 protected:
  devsim::Simulator sim{{{device(kSerial)}}};
  testing_support::ScopedWorkDir dir;
};

// Each piece says the total and the bytes sent including itself; the device
// takes all three and then refuses what is not one of its backups.
TEST_F(Restore, SendsPiecesOf1536Bytes) {
  testing_support::Initialized init;
  // 4000 bytes make two full pieces of 1536 and a last one of 928.
  std::vector<uint8_t> data = pattern(4000, 9);
  sim.clearLogs(kSerial);

  EXPECT_EQ(u32RestoreStorage(0, data.data(), data.size()), CKR_DATA_INVALID);

  auto requests = sim.requests(kSerial);
  ASSERT_EQ(requests.size(), 3u);
  // Field 6 repeats the total while field 12 grows from 1536 to 3072 to 4000, so the two are equal
  // only in the last piece.
  EXPECT_EQ(describe(requests[0]), "1=60 4=<1536 bytes> 6=4000 12=1536");
  EXPECT_EQ(describe(requests[1]), "1=60 4=<1536 bytes> 6=4000 12=3072");
  EXPECT_EQ(describe(requests[2]), "1=60 4=<928 bytes> 6=4000 12=4000");
  // describe() shows only the sizes, so the pieces are joined again to prove that their contents
  // and order are right.
  std::vector<uint8_t> sent;
  for (const auto& request : requests) {
    auto chunk = request.bytes(4);
    sent.insert(sent.end(), chunk.begin(), chunk.end());
  }
  EXPECT_EQ(sent, data);
}

TEST_F(Restore, SmallBackupGoesInOnePiece) {
  testing_support::Initialized init;
  std::vector<uint8_t> data = pattern(100, 9);
  sim.clearLogs(kSerial);

  EXPECT_EQ(u32RestoreStorage(0, data.data(), data.size()), CKR_DATA_INVALID);

  auto requests = sim.requests(kSerial);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(describe(requests[0]), "1=60 4=<100 bytes> 6=100 12=100");
}

TEST_F(Restore, DeviceAcceptingEarlyEndsTheTransfer) {
  testing_support::Initialized init;
  std::vector<uint8_t> data = pattern(4000, 9);
  // The reply is queued before the logs are cleared, here and in the tests below, so they depend
  // on clearLogs leaving queued replies alone.
  sim.answerNextWith(kSerial, {reply(CKR_OK).data()});
  sim.clearLogs(kSerial);

  EXPECT_EQ(u32RestoreStorage(0, data.data(), data.size()), CKR_OK);
  EXPECT_EQ(sim.requests(kSerial).size(), 1u);
}

TEST_F(Restore, DeviceStillExpectingDataAfterTheLastPiece) {
  testing_support::Initialized init;
  std::vector<uint8_t> data = pattern(4000, 9);
  // Three pieces use up the 4000 bytes. When the third answer still asks for more, that code
  // becomes the result and no empty fourth piece follows.
  sim.answerNextWith(kSerial, {reply(kMoreData).data(), reply(kMoreData).data(), reply(kMoreData).data()});
  sim.clearLogs(kSerial);

  EXPECT_EQ(u32RestoreStorage(0, data.data(), data.size()), kMoreData);
  EXPECT_EQ(sim.requests(kSerial).size(), 3u);
}

TEST_F(Restore, RefusalStopsTheTransfer) {
  testing_support::Initialized init;
  std::vector<uint8_t> data = pattern(4000, 9);
  // The second piece is refused, so the remaining 928 bytes are not sent and the caller gets the
  // device's own code.
  sim.answerNextWith(kSerial, {reply(kMoreData).data(), reply(CKR_DEVICE_MEMORY).data()});
  sim.clearLogs(kSerial);

  EXPECT_EQ(u32RestoreStorage(0, data.data(), data.size()), CKR_DEVICE_MEMORY);
  EXPECT_EQ(sim.requests(kSerial).size(), 2u);
}

TEST_F(Restore, ButtonNotPressedWhenThePolicyAsksForIt) {
  testing_support::Initialized init;
  std::vector<uint8_t> backup(512 * 1024);
  // Goes in as the buffer's capacity and comes back as the size of the backup, which is what the
  // restore must be given.
  unsigned long length = backup.size();
  ASSERT_EQ(u32BackupStorage(0, backup.data(), &length), CKR_OK);
  // Set after the backup is made, so that only the restore runs under this option.
  ASSERT_EQ(u32SetBitOptions(0, VEXOR_OPTION_BUTTON_FOR_BACKUP), CKR_OK);
  sim.setButton(kSerial, false);
  sim.clearLogs(kSerial);

  EXPECT_EQ(u32RestoreStorage(0, backup.data(), length), CKR_ACTION_PROHIBITED);
  EXPECT_EQ(sim.requests(kSerial).size(), 1u);

  sim.setButton(kSerial, true);
  // The same bytes are accepted once the button is pressed, so the refusal came from the button
  // and not from the backup.
  EXPECT_EQ(u32RestoreStorage(0, backup.data(), length), CKR_OK);
}

// The device checks the blob whole: a damaged one changes nothing.
TEST_F(Restore, DamagedBackupIsRefusedAndChangesNothing) {
  testing_support::Initialized init;
  ASSERT_EQ(u32SetSessionTimeout(0, 42), CKR_OK);
  std::vector<uint8_t> backup(512 * 1024);
  unsigned long length = backup.size();
  ASSERT_EQ(u32BackupStorage(0, backup.data(), &length), CKR_OK);
  // The backup holds 42 and the device now holds 7, so a restore applied even in part could show
  // up as 42.
  ASSERT_EQ(u32SetSessionTimeout(0, 7), CKR_OK);
  // Flips a single bit in the middle of the blob and leaves its length unchanged.
  backup[length / 2] ^= 0x01;

  EXPECT_EQ(u32RestoreStorage(0, backup.data(), length), CKR_DATA_INVALID);

  tVEXORConfig config{1, 8, 0, 0, 0, 0, 0};
  ASSERT_EQ(u32GetTokenConfig(0, &config), CKR_OK);
  EXPECT_EQ(config.sessionTimeoutMinutes, 7);
}

TEST_F(Restore, ArgumentsAreCheckedWithoutTraffic) {
  testing_support::Initialized init;
  std::vector<uint8_t> data = pattern(16, 1);
  sim.clearLogs(kSerial);

  // An unknown slot gives CKR_SLOT_ID_INVALID here, while the one-command setters answer
  // CKR_FUNCTION_FAILED for it.
  EXPECT_EQ(u32RestoreStorage(3, data.data(), data.size()), CKR_SLOT_ID_INVALID);
  EXPECT_EQ(u32RestoreStorage(0, nullptr, data.size()), CKR_ARGUMENTS_BAD);
  EXPECT_EQ(u32RestoreStorage(0, data.data(), 0), CKR_ARGUMENTS_BAD);
  EXPECT_TRUE(sim.requests(kSerial).empty());
}

TEST_F(Restore, NeedsAnInitialisedModule) {
  std::vector<uint8_t> data = pattern(16, 1);
  // Slot, pointer and length are all acceptable, which leaves the missing C_Initialize as the
  // reason for the refusal.
  EXPECT_EQ(u32RestoreStorage(0, data.data(), data.size()), CKR_CRYPTOKI_NOT_INITIALIZED);
}

}  // namespace

// C_Initialize and C_Finalize: device listing into slots, the clock.
#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <set>

#include "devices.h"
#include "p11.h"
#include "vexor.pb.h"
#include "work_dir.h"

using namespace testing_support;

namespace {

// The serial of the device a slot's requests reach: the one device whose
// request log grew.
std::string deviceOfSlot(devsim::Simulator& sim, const std::vector<std::string>& serials, CK_SLOT_ID slot) {
  // Emptied first, so that a request found below can only come from this C_GetTokenInfo call.
  for (const std::string& serial : serials) sim.clearLogs(serial);
  CK_TOKEN_INFO info;
  EXPECT_EQ(C_GetTokenInfo(slot, &info), CKR_OK);
  std::string reached;
  for (const std::string& serial : serials) {
    if (!requestsOf(sim, serial, FN_GET_TOKEN_INFO).empty()) {
      // Checked before the assignment: a second device with a request finds the first one's serial
      // here and fails the test.
      EXPECT_TRUE(reached.empty()) << "two devices answered slot " << slot;
      reached = serial;
    }
  }
  // Still empty when no device got the request, which then fails the caller's comparison with a
  // serial.
  return reached;
}

// The serials of 11 and 13 characters get no slot. Of the two that remain, 1F0000000009 was given
// second but sorts before 3A0000000002, so it is slot 0.
TEST(Initialize, SlotsInAscendingSerialOrderAndOnlyTwelveCharacterSerials) {
  devsim::Simulator sim(
      devices({device("3A0000000002"), device("1F0000000009"), device("1F000000000"), device("1F00000000091")}));
  ScopedWorkDir dir;
  Initialized init;
  // The two serials without a slot are listed as well, so that a request reaching either of them
  // would be noticed.
  const std::vector<std::string> serials = {"3A0000000002", "1F0000000009", "1F000000000", "1F00000000091"};
  ASSERT_EQ(slotList(), (std::vector<CK_SLOT_ID>{0, 1}));
  EXPECT_EQ(deviceOfSlot(sim, serials, 0), "1F0000000009");
  EXPECT_EQ(deviceOfSlot(sim, serials, 1), "3A0000000002");
}

TEST(Initialize, LowerCaseSerialIsOpened) {
  devsim::Simulator sim(devices({device("abcdef012345")}));
  ScopedWorkDir dir;
  Initialized init;
  CK_SLOT_INFO info;
  ASSERT_EQ(C_GetSlotInfo(0, &info), CKR_OK);
  // Listing alone does not set this flag: a device that is listed but cannot be opened shows 0, as
  // in UsagePageFilter below. The flag therefore shows that the lower-case serial was matched when
  // opening.
  EXPECT_EQ(info.flags, CKF_TOKEN_PRESENT);
}

// Initialize runs between two readings of the host's clock. The time sent, in field 6, must lie
// between them, both ends included, since all three can fall within the same second.
TEST(Initialize, ClockReachesEveryDevice) {
  devsim::Simulator sim(devices({device("000000000001"), device("000000000002", "Pellowen")}));
  ScopedWorkDir dir;
  const uint32_t before = static_cast<uint32_t>(time(nullptr));
  Initialized init;
  const uint32_t after = static_cast<uint32_t>(time(nullptr));
  for (const char* serial : {"000000000001", "000000000002"}) {
    std::vector<devsim::Message> clock = requestsOf(sim, serial, FN_SET_DATE_TIME);
    ASSERT_EQ(clock.size(), 1u) << serial;
    EXPECT_FALSE(clock[0].has(2));  // no session
    EXPECT_GE(clock[0].u(6), before);
    EXPECT_LE(clock[0].u(6), after);
  }
}

TEST(Initialize, TwiceIsRefusedAndReinitialisingListsAgain) {
  devsim::Simulator sim(devices({device("000000000002")}));
  ScopedWorkDir dir;
  ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
  // The refused second call must leave the first initialization working, which the slot list after
  // it shows.
  EXPECT_EQ(C_Initialize(nullptr), CKR_CRYPTOKI_ALREADY_INITIALIZED);
  EXPECT_EQ(slotList().size(), 1u);
  ASSERT_EQ(C_Finalize(nullptr), CKR_OK);

  // The new device has the lower serial, so it takes slot 0 and moves the one that was there to
  // slot 1. Slot numbers hold only until C_Finalize.
  sim.plug(device("000000000001"));
  ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
  EXPECT_EQ(slotList().size(), 2u);
  EXPECT_EQ(deviceOfSlot(sim, {"000000000001", "000000000002"}, 0), "000000000001");
  ASSERT_EQ(C_Finalize(nullptr), CKR_OK);
}

// Only this program's sessions, each by its handle: another program's on
// the same devices, and the login they hold, stay.
TEST(Initialize, FinalizeClosesThisProgramsSessionsOnEverySlot) {
  devsim::Simulator sim(devices({device("000000000001"), device("000000000002")}));
  ScopedWorkDir dir;
  ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
  // The device's own session handles by serial, to compare with those its close requests name.
  std::map<std::string, std::set<uint64_t>> opened;
  // Two sessions on the first device and one on the second, so that closing just one per slot
  // would show.
  for (CK_SLOT_ID slot : {0, 0, 1}) {
    CK_SESSION_HANDLE session;
    ASSERT_EQ(C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_OK);
    // The low 32 bits of the module's handle are the handle the device knows, the value its close
    // request carries in field 2.
    opened[slot == 0 ? "000000000001" : "000000000002"].insert(session & 0xFFFFFFFF);
  }
  // Only requests made by C_Finalize are to be counted below.
  sim.clearLogs("000000000001");
  sim.clearLogs("000000000002");
  ASSERT_EQ(C_Finalize(nullptr), CKR_OK);
  for (const char* serial : {"000000000001", "000000000002"}) {
    std::set<uint64_t> closed;
    for (const devsim::Message& request : requestsOf(sim, serial, FN_CLOSE_SESSION)) closed.insert(request.u(2));
    // Compared as sets: the order in which the sessions are closed does not matter, but a missing
    // or foreign handle fails.
    EXPECT_EQ(closed, opened[serial]) << serial;
    EXPECT_TRUE(requestsOf(sim, serial, FN_CLOSE_ALL_SESSIONS).empty()) << serial;
  }
}

// C_CloseAllSessions of one slot: that slot's handles leave the table, each
// closed by its handle; another slot's stay valid.
TEST(Initialize, CloseAllSessionsOfOneSlotLeavesTheOtherSlotsSessions) {
  devsim::Simulator sim(devices({device("000000000001"), device("000000000002")}));
  ScopedWorkDir dir;
  Initialized init;
  CK_SESSION_HANDLE first, second, other;
  ASSERT_EQ(C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &first), CKR_OK);
  ASSERT_EQ(C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &second), CKR_OK);
  ASSERT_EQ(C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &other), CKR_OK);
  // Drops what opening the sessions sent, so that the counts below belong to C_CloseAllSessions.
  sim.clearLogs("000000000001");
  sim.clearLogs("000000000002");
  EXPECT_EQ(C_CloseAllSessions(0), CKR_OK);
  EXPECT_EQ(requestsOf(sim, "000000000001", FN_CLOSE_SESSION).size(), 2u);
  // Not just no close request: the other slot's device must not be contacted at all.
  EXPECT_TRUE(sim.requests("000000000002").empty());
  CK_SESSION_INFO info;
  // The handles must be gone from the module too, not only closed on the device.
  EXPECT_EQ(C_GetSessionInfo(first, &info), CKR_SESSION_HANDLE_INVALID);
  EXPECT_EQ(C_GetSessionInfo(second, &info), CKR_SESSION_HANDLE_INVALID);
  ASSERT_EQ(C_GetSessionInfo(other, &info), CKR_OK);
  EXPECT_EQ(info.slotID, 1u);
  // Nothing left to close: nothing is sent.
  sim.clearLogs("000000000001");
  EXPECT_EQ(C_CloseAllSessions(0), CKR_OK);
  EXPECT_TRUE(sim.requests("000000000001").empty());
}

// Having no device is not an error: C_Initialize must still succeed, which Initialized checks, and
// the slot count is 0.
TEST(Initialize, NoDeviceMeansNoSlots) {
  devsim::Simulator sim(devices({}));
  ScopedWorkDir dir;
  Initialized init;
  EXPECT_TRUE(slotList().empty());
}

// The configuration gives the ids in decimal: 4660 is 0x1234 and 22136 is 0x5678, those of the
// second device. They replace the default ids, so the first device gets no slot and slot 0 is the
// second, whose different manufacturer does not keep it out.
TEST(Initialize, UsbIdsFromTheConfiguration) {
  devsim::DeviceSpec other = device("000000000007");
  other.vid = 0x1234;
  other.pid = 0x5678;
  other.manufacturer = "Someone else";
  devsim::Simulator sim(devices({device("000000000001"), other}));
  ScopedWorkDir dir(R"({"logging": {"enabled": false}, "transport": {"vid": 4660, "pid": 22136}})");
  Initialized init;
  ASSERT_EQ(slotList().size(), 1u);
  CK_SLOT_INFO info;
  ASSERT_EQ(C_GetSlotInfo(0, &info), CKR_OK);
  EXPECT_EQ(info.flags, CKF_TOKEN_PRESENT);  // opened with the configured ids
  sim.clearLogs("000000000007");
  CK_TOKEN_INFO token;
  EXPECT_EQ(C_GetTokenInfo(0, &token), CKR_OK);
  // The token request must reach the device with the configured ids, which the slot count alone
  // would not prove.
  EXPECT_EQ(requestsOf(sim, "000000000007", FN_GET_TOKEN_INFO).size(), 1u);
}

// The configured page 65280 is 0xFF00, while the device has 0xF1D0. The slot therefore exists but
// shows no token.
TEST(Initialize, UsagePageFilter) {
  devsim::DeviceSpec wrongPage = device("000000000001");
  wrongPage.usagePage = 0xF1D0;
  devsim::Simulator sim(devices({wrongPage}));
  ScopedWorkDir dir(R"({"logging": {"enabled": false}, "transport": {"usagePage": 65280}})");
  Initialized init;
  ASSERT_EQ(slotList().size(), 1u);  // listing does not filter by page
  CK_SLOT_INFO info;
  ASSERT_EQ(C_GetSlotInfo(0, &info), CKR_OK);
  EXPECT_EQ(info.flags, 0u);  // but opening does
}

}  // namespace

// The host session handle: the slot in bits 56-63, random bits in 40-55, the
// device's 32-bit session handle in bits 0-31.
#include <gtest/gtest.h>

#include <set>

#include "logged_in.h"
#include "test_framing.h"

namespace {

using namespace device_testing;

TEST(SessionHandles, CarryTheSlotRandomBitsAndTheDevicesHandle) {
  const testing_support::Framing framing = testing_support::testFraming();
  if (framing == testing_support::Framing::Tls) GTEST_SKIP() << "needs two slots; the daemon is always one";
  devsim::SimulatorOptions options = oneDevice("1F0000000009");
  devsim::DeviceSpec second;
  second.serial = "1F000000000A";
  options.devices.push_back(second);
  for (devsim::DeviceSpec& device : options.devices) device.framing = testing_support::usbFraming(framing);
  devsim::Simulator sim(options);
  testing_support::ScopedWorkDir dir;
  testing_support::Initialized init;
  ASSERT_EQ(testing_support::slotList().size(), 2u);

  std::set<uint64_t> randomParts;
  for (CK_SLOT_ID slot : {0, 1}) {
    for (int i = 0; i < 4; ++i) {
      CK_SESSION_HANDLE handle = CK_INVALID_HANDLE;
      ASSERT_EQ(C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &handle), CKR_OK);
      EXPECT_EQ(handle >> 56, slot);
      EXPECT_EQ((handle >> 32) & 0xFF, 0u);
      randomParts.insert((handle >> 40) & 0xFFFF);
      CK_SESSION_INFO info{};
      ASSERT_EQ(C_GetSessionInfo(handle, &info), CKR_OK);
      EXPECT_EQ(info.slotID, slot);
    }
  }
  // 16 random bits per handle: eight handles with fewer than three distinct
  // values would be astonishing.
  EXPECT_GE(randomParts.size(), 3u);

  // Requests carry the device's own handle: the low 32 bits.
  for (const char* serial : {"1F0000000009", "1F000000000A"}) {
    std::set<uint64_t> used;
    for (const devsim::Message& m : sim.requests(serial)) {
      if (m.function() == 17) used.insert(m.u(2));
    }
    EXPECT_EQ(used.size(), 4u);
    for (uint64_t h : used) EXPECT_LE(h, 0xFFFFFFFFu);
  }
}

TEST(SessionHandles, AHandleWithOtherRandomBitsIsUnknown) {
  LoggedIn device;
  CK_SESSION_HANDLE forged = device.h() ^ (1ULL << 40);
  CK_SESSION_INFO info{};
  EXPECT_EQ(C_GetSessionInfo(forged, &info), CKR_SESSION_HANDLE_INVALID);
  EXPECT_TRUE(device.requests().empty());
}

}  // namespace

// C_Initialize lists the attached devices once and opens each by the path
// that list gave, when the device there is still the one listed; only a
// device that moved, and one opened again after its connection was lost, is
// looked for anew. The hidapi stand-in counts the calls.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "devices.h"
#include "hidsim_counters.h"
#include "p11.h"
#include "work_dir.h"

using namespace testing_support;

namespace {

devsim::DeviceSpec u2fDevice(int number) {
  char serial[13];
  std::snprintf(serial, sizeof serial, "1E00000000%02X", number);
  devsim::DeviceSpec spec = device(serial);
  spec.framing = "u2fhid";  // no 250 ms probe per device
  return spec;
}

constexpr uint32_t kSetDateTime = 46;

// hid_enumerate and hid_open_path calls made by `body`.
struct HidCalls {
  unsigned long enumerations;
  unsigned long opens;
};

template <typename TBody>
HidCalls hidCallsOf(TBody body) {
  const unsigned long enumerations = hidsim_enumerations();
  const unsigned long opens = hidsim_open_paths();
  body();
  return {hidsim_enumerations() - enumerations, hidsim_open_paths() - opens};
}

TEST(DeviceEnumeration, OncePerInitializeWithSixteenDevices) {
  devsim::SimulatorOptions options;
  for (int i = 1; i <= 16; ++i) options.devices.push_back(u2fDevice(i));
  devsim::Simulator sim(options);
  ScopedWorkDir dir;
  std::unique_ptr<Initialized> init;
  const HidCalls initialize = hidCallsOf([&] { init = std::make_unique<Initialized>(); });
  ASSERT_EQ(init->rv(), CKR_OK);
  EXPECT_EQ(initialize.enumerations, 1u);
  EXPECT_EQ(initialize.opens, 16u);

  // Every device was found and set: each slot answers for its own token.
  ASSERT_EQ(slotList().size(), 16u);
  const HidCalls tokens = hidCallsOf([&] {
    for (CK_SLOT_ID slot = 0; slot < 16; ++slot) {
      CK_TOKEN_INFO info;
      ASSERT_EQ(C_GetTokenInfo(slot, &info), CKR_OK);
      EXPECT_EQ(field(info.serialNumber).substr(0, 12), u2fDevice(static_cast<int>(slot) + 1).serial);
    }
  });
  EXPECT_EQ(tokens.enumerations, 0u);
  EXPECT_EQ(tokens.opens, 0u);
  for (const devsim::DeviceSpec& spec : options.devices)
    EXPECT_EQ(requestsOf(sim, spec.serial, 46).size(), 1u) << "clock of " << spec.serial;

  // A new C_Initialize lists the devices again, once.
  init.reset();
  const HidCalls again = hidCallsOf([&] { init = std::make_unique<Initialized>(); });
  EXPECT_EQ(again.enumerations, 1u);
  EXPECT_EQ(again.opens, 16u);
}

TEST(DeviceEnumeration, AgainOnlyToReopenALostDevice) {
  devsim::Simulator sim(devices({u2fDevice(1), u2fDevice(2)}));
  ScopedWorkDir dir;
  Initialized init;
  ASSERT_EQ(init.rv(), CKR_OK);
  CK_TOKEN_INFO info;
  sim.unplug(u2fDevice(2).serial);
  EXPECT_NE(C_GetTokenInfo(1, &info), CKR_OK);
  sim.replug(u2fDevice(2).serial);

  const HidCalls reopen = hidCallsOf([&] { EXPECT_EQ(C_GetTokenInfo(1, &info), CKR_OK); });
  EXPECT_EQ(reopen.enumerations, 1u);
  EXPECT_EQ(reopen.opens, 1u);
  // The other device kept its connection.
  const HidCalls kept = hidCallsOf([&] { EXPECT_EQ(C_GetTokenInfo(0, &info), CKR_OK); });
  EXPECT_EQ(kept.enumerations, 0u);
  EXPECT_EQ(kept.opens, 0u);
}

// C_Initialize while the second device moves: the first slot's clock setting
// is held until `move` is done, so that it happens between the listing and
// the second slot's first open (which waits behind the earlier slots' clock
// exchanges, a quarter to half a second each in HID report framing).
std::unique_ptr<Initialized> initializeWhileTheSecondMoves(devsim::Simulator& sim, const std::function<void()>& move) {
  const std::string first = u2fDevice(1).serial;
  sim.delayFunction(first, kSetDateTime, 60000);
  std::unique_ptr<Initialized> init;
  std::thread initializing([&] { init = std::make_unique<Initialized>(); });
  const auto bound = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (requestsOf(sim, first, kSetDateTime).empty() && std::chrono::steady_clock::now() < bound)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(requestsOf(sim, first, kSetDateTime).empty()) << "the first slot's clock setting never came";
  move();
  sim.delayFunction(first, kSetDateTime, 0);
  initializing.join();
  return init;
}

TEST(DeviceEnumeration, ADeviceBackUnderAnotherPathGetsItsClock) {
  devsim::Simulator sim(devices({u2fDevice(1), u2fDevice(2)}));
  ScopedWorkDir dir;
  const std::string moved = u2fDevice(2).serial;
  std::unique_ptr<Initialized> init = initializeWhileTheSecondMoves(sim, [&] {
    sim.unplug(moved);
    sim.replug(moved, "devsim:elsewhere");
  });
  ASSERT_EQ(init->rv(), CKR_OK);
  EXPECT_EQ(requestsOf(sim, moved, kSetDateTime).size(), 1u) << "the clock reached it at its new path";
  CK_TOKEN_INFO info;
  ASSERT_EQ(C_GetTokenInfo(1, &info), CKR_OK);
  EXPECT_EQ(field(info.serialNumber).substr(0, 12), moved);
}

TEST(DeviceEnumeration, ANewDeviceAtAListedPathIsNotTheSlots) {
  devsim::Simulator sim(devices({u2fDevice(1), u2fDevice(2)}));
  ScopedWorkDir dir;
  const std::string moved = u2fDevice(2).serial;
  devsim::DeviceSpec newcomer = u2fDevice(3);
  newcomer.path = sim.path(moved);
  std::unique_ptr<Initialized> init = initializeWhileTheSecondMoves(sim, [&] {
    sim.unplug(moved);
    sim.replug(moved, "devsim:elsewhere");
    sim.plug(newcomer);  // at the path the second device left
  });
  ASSERT_EQ(init->rv(), CKR_OK);
  EXPECT_TRUE(sim.rawReports(newcomer.serial).empty()) << "the module wrote to the device at the old path";
  EXPECT_EQ(requestsOf(sim, moved, kSetDateTime).size(), 1u) << "the clock reached the listed device";
  CK_TOKEN_INFO info;
  ASSERT_EQ(C_GetTokenInfo(1, &info), CKR_OK);
  EXPECT_EQ(field(info.serialNumber).substr(0, 12), moved);
  EXPECT_TRUE(sim.rawReports(newcomer.serial).empty());
}

}  // namespace

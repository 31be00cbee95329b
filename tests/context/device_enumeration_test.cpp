// C_Initialize lists the attached devices once and opens each by the path
// that list gave; only a device opened again after its connection was lost
// is looked for anew. The hidapi stand-in counts the calls.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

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

}  // namespace

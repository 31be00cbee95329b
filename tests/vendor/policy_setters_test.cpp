// The five one-command vendor functions, as one table: what each sends, what
// it returns, and what the device does with it.
#include <gtest/gtest.h>

#include <functional>

#include "device_requests.h"
#include "p11.h"
#include "vexor_vendor.h"
#include "work_dir.h"

namespace {

using vendor_test::describe;
using vendor_test::device;
using vendor_test::reply;

// The tests plug the devices in this order and rely on the first being slot 0 and the second slot
// 1.
const std::string kFirst = "1F0000000001";
const std::string kSecond = "1F0000000002";

tVEXORConfig readConfig(unsigned long slot) {
  // Version 1 and size 8 must be in place before the call, because u32GetTokenConfig refuses a
  // record with another header.
  tVEXORConfig config{1, 8, 0, 0, 0, 0, 0};
  EXPECT_EQ(u32GetTokenConfig(slot, &config), CKR_OK);
  return config;
}

bool tokenInitialised(CK_SLOT_ID slot) {
  CK_TOKEN_INFO info{};
  EXPECT_EQ(C_GetTokenInfo(slot, &info), CKR_OK);
  return (info.flags & CKF_TOKEN_INITIALIZED) != 0;
}

// One row feeds every test of the suite: call takes the slot to use, request is the text expected
// on the wire, and effect reads the device's state back through the module afterwards.
struct SetterCase {
  const char* name;
  std::function<uint32_t(unsigned long slot)> call;
  std::string request;  // as describe() shows it
  bool buttonPressed;
  uint32_t rv;          // from the device
  std::function<void(unsigned long slot)> effect;
};

const SetterCase kCases[] = {
    {"MaxUserLoginFailures", [](unsigned long s) { return u32SetMaxLoginFailCnt(s, CKU_USER, 5); }, "1=54 6=5 8=1",
     true, CKR_OK, [](unsigned long s) { EXPECT_EQ(readConfig(s).maxUserLoginFailures, 5); }},
    {"MaxSOLoginFailures", [](unsigned long s) { return u32SetMaxLoginFailCnt(s, CKU_SO, 3); }, "1=54 6=3 8=0", true,
     CKR_OK, [](unsigned long s) {
       EXPECT_EQ(readConfig(s).maxSOLoginFailures, 3);
       // Both limits travel under function 54 and differ only in field 8, so this shows that the
       // SO value did not land in the user's limit.
       EXPECT_EQ(readConfig(s).maxUserLoginFailures, 0);
     }},
    {"UserTypeTheDeviceRefuses", [](unsigned long s) { return u32SetMaxLoginFailCnt(s, 7, 5); }, "1=54 6=5 8=7",
     true, CKR_USER_TYPE_INVALID, [](unsigned long s) { EXPECT_EQ(readConfig(s).maxUserLoginFailures, 0); }},
    {"SessionTimeout", [](unsigned long s) { return u32SetSessionTimeout(s, 30); }, "1=55 6=30", true, CKR_OK,
     [](unsigned long s) { EXPECT_EQ(readConfig(s).sessionTimeoutMinutes, 30); }},
    {"PasswordLengths", [](unsigned long s) { return u32SetPasswordLengths(s, 6, 32); }, "1=56 6=6 12=32", true,
     CKR_OK,
     [](unsigned long s) {
       CK_TOKEN_INFO info{};
       ASSERT_EQ(C_GetTokenInfo(s, &info), CKR_OK);
       EXPECT_EQ(info.ulMinPinLen, 6u);
       EXPECT_EQ(info.ulMaxPinLen, 32u);
     }},
    {"PasswordLengthsTheDeviceRefuses", [](unsigned long s) { return u32SetPasswordLengths(s, 9, 8); },
     "1=56 6=9 12=8", true, CKR_ARGUMENTS_BAD,
     [](unsigned long s) {
       CK_TOKEN_INFO info{};
       ASSERT_EQ(C_GetTokenInfo(s, &info), CKR_OK);
       // The refused pair has its minimum, 9, above its maximum, 8; neither may be kept, and the
       // minimum is enough to tell.
       EXPECT_NE(info.ulMinPinLen, 9u);
     }},
    {"OptionBits", [](unsigned long s) { return u32SetBitOptions(s, 0xA005); }, "1=61 13={4=40965}", true, CKR_OK,
     [](unsigned long s) { EXPECT_EQ(readConfig(s).bitOptions, 0xA005); }},
    {"FactoryReset", [](unsigned long s) { return u32FactoryReset(s); }, "1=57", true, CKR_OK,
     [](unsigned long s) { EXPECT_FALSE(tokenInitialised(s)); }},
    {"FactoryResetWithoutTheButton", [](unsigned long s) { return u32FactoryReset(s); }, "1=57", false,
     CKR_ACTION_PROHIBITED, [](unsigned long s) { EXPECT_TRUE(tokenInitialised(s)); }},
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in failures instead
// of the raw bytes of the struct.
void PrintTo(const SetterCase& c, std::ostream* out) { *out << c.name; }

class PolicySetter : public ::testing::TestWithParam<SetterCase> {};

TEST_P(PolicySetter, SendsItsFieldsAndReturnsTheDevicesAnswer) {
  const SetterCase& c = GetParam();
  // The order of these three matters: the simulator and the work directory exist before the module
  // starts, and since destruction runs backwards they outlast it.
  devsim::Simulator sim({{device(kFirst)}});
  testing_support::ScopedWorkDir dir;
  testing_support::Initialized init;
  sim.setButton(kFirst, c.buttonPressed);
  // Starting the module may cause traffic of its own, so the log is emptied here and the count of
  // one below covers the call alone.
  sim.clearLogs(kFirst);

  EXPECT_EQ(c.call(0), c.rv);

  auto requests = sim.requests(kFirst);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(describe(requests[0]), c.request);
  // The row may have released the button; it is pressed again before the effect is read.
  sim.setButton(kFirst, true);
  c.effect(0);
}

TEST_P(PolicySetter, ReturnsAnyDeviceAnswerUnchanged) {
  const SetterCase& c = GetParam();
  devsim::Simulator sim({{device(kFirst)}});
  testing_support::ScopedWorkDir dir;
  testing_support::Initialized init;
  // The scripted reply stands in for the device's own. Its top bit is set and no row expects it,
  // so a cut or translated code would show.
  sim.answerNextWith(kFirst, {reply(0x8000ABCD).data()});

  EXPECT_EQ(c.call(0), 0x8000ABCDu);
}

// Each call goes to the device of the slot it names, whatever was used before.
TEST_P(PolicySetter, TalksToTheDeviceOfItsSlot) {
  const SetterCase& c = GetParam();
  devsim::Simulator sim({{device(kFirst), device(kSecond)}});
  testing_support::ScopedWorkDir dir;
  testing_support::Initialized init;
  ASSERT_EQ(testing_support::slotList().size(), 2u);
  sim.setButton(kFirst, c.buttonPressed);
  sim.setButton(kSecond, c.buttonPressed);
  sim.clearLogs(kFirst);
  sim.clearLogs(kSecond);

  // The order 1, 0, 1 changes device at every step. A call that stayed with the previous device
  // would upset the counts below, one request for the first and two for the second.
  EXPECT_EQ(c.call(1), c.rv);
  EXPECT_EQ(c.call(0), c.rv);
  EXPECT_EQ(c.call(1), c.rv);

  auto first = sim.requests(kFirst);
  auto second = sim.requests(kSecond);
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(describe(first[0]), c.request);
  EXPECT_EQ(describe(second[1]), c.request);
}

TEST_P(PolicySetter, SlotWithoutDeviceFailsWithoutTraffic) {
  const SetterCase& c = GetParam();
  devsim::Simulator sim({{device(kFirst), device(kSecond)}});
  // Logging is switched on because the test also looks for the error line in module.log.
  testing_support::ScopedWorkDir dir(R"({"logging": {"loglevel": 50, "logfile": "module.log"}})");
  testing_support::Initialized init;
  sim.clearLogs(kFirst);
  sim.clearLogs(kSecond);

  EXPECT_EQ(c.call(5), CKR_FUNCTION_FAILED);
  // Cut to 32 bits this number would be 0, a slot that has a device, and the call would succeed in
  // reaching it.
  EXPECT_EQ(c.call(0x100000000ul), CKR_FUNCTION_FAILED) << "a slot number beyond 32 bits is not slot 0";

  EXPECT_NE(dir.read("module.log").find("ERROR : Port not found"), std::string::npos);

  EXPECT_TRUE(sim.requests(kFirst).empty());
  EXPECT_TRUE(sim.requests(kSecond).empty());
}

TEST_P(PolicySetter, NeedsAnInitialisedModule) {
  const SetterCase& c = GetParam();
  devsim::Simulator sim({{device(kFirst)}});
  testing_support::ScopedWorkDir dir;

  EXPECT_EQ(c.call(0), CKR_CRYPTOKI_NOT_INITIALIZED);
  {
    // The object lives only inside this block, so the module has been started and finalised by the
    // time of the second call.
    testing_support::Initialized init;
  }
  EXPECT_EQ(c.call(0), CKR_CRYPTOKI_NOT_INITIALIZED) << "after C_Finalize";
  // The log need not be empty, since starting the module may talk to the device; only the row's
  // own request must be absent.
  for (const auto& request : sim.requests(kFirst)) EXPECT_NE(describe(request), c.request);
}

// The row names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(VendorFunctions, PolicySetter, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SetterCase>& info) { return info.param.name; });

}  // namespace

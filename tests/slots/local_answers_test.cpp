// What the module answers without its device (the slot list, the slot's
// information, the mechanisms, the library) does not wait for another
// thread's exchange with a slow device: the answers come while that
// exchange is still running, in every locking mode. The device holds the
// slow call's answer back until the other thread has all its answers, so
// that no figure of the machine's speed enters: before, the local calls
// waited for that answer, which came only when the hold ran out.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "devices.h"
#include "exchange_timeout.h"
#include "p11.h"
#include "test_framing.h"
#include "vexor_vendor.h"
#include "work_dir.h"

namespace {

using testing_support::Framing;

constexpr uint32_t kOpenSession = 11;
constexpr uint32_t kGenerateKeyPair = 15;
constexpr uint32_t kGetTokenConfig = 53;
// Far below the exchange time-out, so that the slow call still succeeds
// once the hold ends; long enough that the local calls, however slow the
// machine, are done long before.
constexpr int kHoldMs = testing_support::kExchangeTimeoutMs - testing_support::kLateMarginMs;
constexpr CK_ULONG kMechanismCount = 57;

// Application mutexes for C_Initialize: plain mutexes.
CK_RV createMutex(void** mutex) {
  *mutex = new std::mutex;
  return CKR_OK;
}
CK_RV destroyMutex(void* mutex) {
  delete static_cast<std::mutex*>(mutex);
  return CKR_OK;
}
CK_RV lockMutex(void* mutex) {
  static_cast<std::mutex*>(mutex)->lock();
  return CKR_OK;
}
CK_RV unlockMutex(void* mutex) {
  static_cast<std::mutex*>(mutex)->unlock();
  return CKR_OK;
}

enum class ELocking { None, Os, Application };
enum class ESlowCall { TokenConfig, KeyPair };

struct TCase {
  const char* name;
  ELocking locking;
  ESlowCall slow;
};

void PrintTo(const TCase& c, std::ostream* out) { *out << c.name; }

CK_C_INITIALIZE_ARGS initArgs(ELocking locking) {
  CK_C_INITIALIZE_ARGS args{};
  if (locking == ELocking::Os) args.flags = CKF_OS_LOCKING_OK;
  if (locking == ELocking::Application) {
    args.CreateMutex = createMutex;
    args.DestroyMutex = destroyMutex;
    args.LockMutex = lockMutex;
    args.UnlockMutex = unlockMutex;
  }
  return args;
}

CK_RV tokenConfig() {
  tVEXORConfig config;
  std::memset(&config, 0, sizeof config);
  config.version = 1;
  config.size = sizeof config;
  return u32GetTokenConfig(0, &config);
}

// A key pair on the device: the call that holds the internal mutex for as
// long as the device takes.
CK_RV keyPair(CK_SESSION_HANDLE session) {
  CK_MECHANISM mechanism{CKM_EC_KEY_PAIR_GEN, nullptr, 0};
  CK_BYTE p256[] = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
  CK_BBOOL yes = CK_TRUE;
  CK_ATTRIBUTE publicTemplate[] = {{CKA_EC_PARAMS, p256, sizeof p256}};
  CK_ATTRIBUTE privateTemplate[] = {{CKA_SIGN, &yes, 1}};
  CK_OBJECT_HANDLE publicKey = CK_INVALID_HANDLE, privateKey = CK_INVALID_HANDLE;
  return C_GenerateKeyPair(session, &mechanism, publicTemplate, 1, privateTemplate, 1, &publicKey, &privateKey);
}

// Waits until the device has the request: from then on the calling thread
// is in its exchange. Bounded only to catch a hang.
bool bDeviceHas(devsim::Simulator& sim, const std::string& name, uint32_t function) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (testing_support::requestsOf(sim, name, function).empty()) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class LocalAnswers : public testing::TestWithParam<TCase> {};

TEST_P(LocalAnswers, ComeWhileAnotherThreadWaitsForTheDevice) {
  const Framing framing = testing_support::testFraming();
  devsim::DeviceSpec spec = testing_support::defaultDevice();
  // A device model with a limit of its own, which C_GetMechanismInfo asks.
  spec.product = "Pellowen";
  testing_support::FramedSimulator device(framing, spec);
  devsim::Simulator& sim = device.sim();
  CK_C_INITIALIZE_ARGS args = initArgs(GetParam().locking);
  testing_support::Initialized init(&args);
  ASSERT_EQ(init.rv(), CKR_OK);
  testing_support::Session session(0);
  const CK_RV login = session.login(CKU_USER, sim.userPin());
  ASSERT_TRUE(login == CKR_OK || login == CKR_USER_ALREADY_LOGGED_IN) << login;

  const uint32_t function = GetParam().slow == ESlowCall::TokenConfig ? kGetTokenConfig : kGenerateKeyPair;
  sim.clearLogs(device.name());
  sim.delayFunction(device.name(), function, kHoldMs);
  std::atomic<bool> bSlowCallEnded{false};
  std::future<CK_RV> slow = std::async(std::launch::async, [&] {
    const CK_RV rv = GetParam().slow == ESlowCall::TokenConfig ? tokenConfig() : keyPair(session.handle());
    bSlowCallEnded = true;
    return rv;
  });
  ASSERT_TRUE(bDeviceHas(sim, device.name(), function));

  CK_SLOT_ID slots[2] = {};
  CK_ULONG count = 2;
  EXPECT_EQ(C_GetSlotList(CK_TRUE, slots, &count), CKR_OK);
  EXPECT_EQ(count, 1u);
  CK_SLOT_INFO slotInfo;
  std::memset(&slotInfo, 0, sizeof slotInfo);
  EXPECT_EQ(C_GetSlotInfo(0, &slotInfo), CKR_OK);
  CK_MECHANISM_TYPE mechanisms[kMechanismCount];
  count = kMechanismCount;
  EXPECT_EQ(C_GetMechanismList(0, mechanisms, &count), CKR_OK);
  CK_MECHANISM_INFO rsaPairs{};
  EXPECT_EQ(C_GetMechanismInfo(0, CKM_RSA_PKCS_KEY_PAIR_GEN, &rsaPairs), CKR_OK);
  CK_MECHANISM_INFO gcm{};
  EXPECT_EQ(C_GetMechanismInfo(0, CKM_AES_GCM, &gcm), CKR_MECHANISM_INVALID);
  CK_INFO info;
  EXPECT_EQ(C_GetInfo(&info), CKR_OK);
  const bool bEndedBeforeTheAnswers = bSlowCallEnded;

  sim.delayFunction(device.name(), function, 0);
  EXPECT_EQ(slow.get(), CKR_OK);
  EXPECT_FALSE(bEndedBeforeTheAnswers) << "the local calls waited for the other thread's exchange";

  // The answers are those of the device as its last open found it.
  const bool bUsb = framing != Framing::Tls;
  EXPECT_EQ(slotInfo.flags, CKF_TOKEN_PRESENT);
  EXPECT_EQ(testing_support::field(slotInfo.slotDescription),
            testing_support::padded(bUsb ? "Pellowen USB" : "Vexor", 64));
  EXPECT_EQ(testing_support::field(slotInfo.manufacturerID), testing_support::padded("USB", 32));
  EXPECT_EQ(count, kMechanismCount);
  EXPECT_EQ(mechanisms[0], static_cast<CK_MECHANISM_TYPE>(CKM_SHA_1));
  EXPECT_EQ(rsaPairs.ulMaxKeySize, bUsb ? 2048u : 4096u);
  EXPECT_EQ(info.libraryVersion.major, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Locking, LocalAnswers,
    testing::Values(TCase{"NoLockingBesideTokenConfig", ELocking::None, ESlowCall::TokenConfig},
                    TCase{"OsLockingBesideTokenConfig", ELocking::Os, ESlowCall::TokenConfig},
                    TCase{"ApplicationMutexesBesideTokenConfig", ELocking::Application, ESlowCall::TokenConfig},
                    TCase{"NoLockingBesideKeyPair", ELocking::None, ESlowCall::KeyPair},
                    TCase{"OsLockingBesideKeyPair", ELocking::Os, ESlowCall::KeyPair},
                    TCase{"ApplicationMutexesBesideKeyPair", ELocking::Application, ESlowCall::KeyPair}),
    [](const testing::TestParamInfo<TCase>& info) { return info.param.name; });

// A device closed after a failed exchange, beside another device's slow
// exchange: opening it again needs the exchange locks, which that exchange
// holds when the application asked for locking; its slot answers from what
// was found of it instead of waiting (and opens it where nothing is in the
// way). USB only: the networked daemon is one slot.
struct TLockingCase {
  const char* name;
  ELocking locking;
};

void PrintTo(const TLockingCase& c, std::ostream* out) { *out << c.name; }

class LocalAnswersOfAClosedDevice : public testing::TestWithParam<TLockingCase> {};

TEST_P(LocalAnswersOfAClosedDevice, ComeBesideAnotherDevicesSlowExchange) {
  const Framing framing = testing_support::testFraming();
  if (framing == Framing::Tls) GTEST_SKIP() << "the networked daemon is one slot";
  devsim::SimulatorOptions options;
  for (const char* serial : {"000000000001", "000000000002"}) {
    devsim::DeviceSpec spec = testing_support::device(serial);
    spec.framing = testing_support::usbFraming(framing);
    options.devices.push_back(spec);
  }
  devsim::Simulator sim(options);
  testing_support::ScopedWorkDir dir;
  CK_C_INITIALIZE_ARGS args = initArgs(GetParam().locking);
  testing_support::Initialized init(&args);
  ASSERT_EQ(init.rv(), CKR_OK);

  // An answer that does not decode: the module drops the connection.
  sim.injectFault("000000000002", devsim::Fault::Garbage);
  CK_TOKEN_INFO token;
  EXPECT_EQ(C_GetTokenInfo(1, &token), CKR_FUNCTION_FAILED);
  sim.waitUntilIdle("000000000002");

  sim.clearLogs("000000000001");
  sim.delayFunction("000000000001", kGetTokenConfig, kHoldMs);
  std::atomic<bool> bSlowCallEnded{false};
  std::future<CK_RV> slow = std::async(std::launch::async, [&] {
    const CK_RV rv = tokenConfig();
    bSlowCallEnded = true;
    return rv;
  });
  ASSERT_TRUE(bDeviceHas(sim, "000000000001", kGetTokenConfig));
  CK_SLOT_INFO slotInfo;
  std::memset(&slotInfo, 0, sizeof slotInfo);
  EXPECT_EQ(C_GetSlotInfo(1, &slotInfo), CKR_OK);
  const bool bEndedBeforeTheAnswer = bSlowCallEnded;
  sim.delayFunction("000000000001", kGetTokenConfig, 0);
  EXPECT_EQ(slow.get(), CKR_OK);
  EXPECT_FALSE(bEndedBeforeTheAnswer) << "C_GetSlotInfo waited for the other device's exchange";
  EXPECT_EQ(slotInfo.flags, CKF_TOKEN_PRESENT);
  EXPECT_EQ(testing_support::field(slotInfo.slotDescription), testing_support::padded("Vexor USB", 64));
  // The device opens again for the next exchange.
  EXPECT_EQ(C_GetTokenInfo(1, &token), CKR_OK);
}

INSTANTIATE_TEST_SUITE_P(Locking, LocalAnswersOfAClosedDevice,
                         testing::Values(TLockingCase{"NoLocking", ELocking::None},
                                         TLockingCase{"OsLocking", ELocking::Os},
                                         TLockingCase{"ApplicationMutexes", ELocking::Application}),
                         [](const testing::TestParamInfo<TLockingCase>& info) { return info.param.name; });

// A device unplugged and plugged back: the slot had no token when last
// opened, and the first exchange since opens the device again. While that
// exchange runs, the slot has its token: the open found the device, whatever
// the device then takes to answer. USB only: a daemon without its device
// still takes connections, and its slot keeps its token.
TEST(LocalAnswersAfterAReplug, SayTheTokenIsBackWhileTheFirstExchangeRuns) {
  const Framing framing = testing_support::testFraming();
  if (framing == Framing::Tls) GTEST_SKIP() << "a daemon without its device takes connections";
  testing_support::FramedSimulator device(framing);
  devsim::Simulator& sim = device.sim();
  testing_support::Initialized init;
  ASSERT_EQ(init.rv(), CKR_OK);
  sim.unplug(device.name());
  // The connection the clock setting opened fails; the next open finds no
  // device.
  CK_TOKEN_INFO token;
  EXPECT_NE(C_GetTokenInfo(0, &token), CKR_OK);
  CK_SLOT_INFO slotInfo;
  ASSERT_EQ(C_GetSlotInfo(0, &slotInfo), CKR_OK);
  ASSERT_EQ(slotInfo.flags, 0u);

  sim.replug(device.name());
  sim.clearLogs(device.name());
  sim.delayFunction(device.name(), kOpenSession, kHoldMs);
  std::atomic<bool> bSlowCallEnded{false};
  CK_SESSION_HANDLE opened = CK_INVALID_HANDLE;
  std::future<CK_RV> slow = std::async(std::launch::async, [&] {
    const CK_RV rv = C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &opened);
    bSlowCallEnded = true;
    return rv;
  });
  ASSERT_TRUE(bDeviceHas(sim, device.name(), kOpenSession));
  std::memset(&slotInfo, 0, sizeof slotInfo);
  EXPECT_EQ(C_GetSlotInfo(0, &slotInfo), CKR_OK);
  const bool bEndedBeforeTheAnswer = bSlowCallEnded;
  sim.delayFunction(device.name(), kOpenSession, 0);
  EXPECT_EQ(slow.get(), CKR_OK);
  EXPECT_FALSE(bEndedBeforeTheAnswer) << "C_GetSlotInfo waited for the other thread's exchange";
  EXPECT_EQ(slotInfo.flags, CKF_TOKEN_PRESENT);
  EXPECT_EQ(testing_support::field(slotInfo.slotDescription), testing_support::padded("Vexor USB", 64));
  EXPECT_EQ(C_CloseSession(opened), CKR_OK);
}

}  // namespace

// Session handles need random bits. Without them C_OpenSession fails (and
// lets no exception out), and the device session it opened is closed again.
#include <gtest/gtest.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "devices.h"
#include "framed_simulator.h"
#include "p11.h"
#include "vexor.pb.h"

namespace {

std::atomic<bool> g_randomFails{false};

}  // namespace

// Takes the place of the C library's getrandom for the module in this
// process (the program's own definition comes first).
extern "C" ssize_t getrandom(void* buffer, size_t length, unsigned int flags) {
  if (g_randomFails) {
    errno = EIO;
    return -1;
  }
  return syscall(SYS_getrandom, buffer, length, flags);
}

namespace {

TEST(SessionHandles, WithoutRandomBitsTheDeviceSessionIsClosedAgain) {
  testing_support::FramedSimulator device(testing_support::Framing::HidReport);
  testing_support::Initialized init;
  device.sim().clearLogs(device.name());

  CK_SESSION_HANDLE handle = 7;
  g_randomFails = true;
  const CK_RV rv = C_OpenSession(0, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &handle);
  g_randomFails = false;
  EXPECT_EQ(rv, CKR_FUNCTION_FAILED);
  EXPECT_EQ(handle, 7u);

  const std::vector<devsim::Message> sent = device.sim().requests(device.name());
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].function(), FN_OPEN_SESSION);
  EXPECT_EQ(sent[1].function(), FN_CLOSE_SESSION);
  EXPECT_TRUE(sent[1].has(2)) << "the close names the device session";

  // With random bits again, sessions open as before.
  testing_support::Session session(0);
  EXPECT_NE(session.handle(), CK_INVALID_HANDLE);
}

}  // namespace

// The shared random generator: seeded once, by the first toolbox made; a
// seeding that fails throws and leaves it for the next toolbox to try.
//
// The operating system's entropy is what fails here: this program stands in
// for the getrandom system call that mbed TLS makes.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <stdexcept>

#include "cryptoutils/cryptoutils.h"
#include "toolbox_log.h"

namespace {

std::atomic<int> g_refusedGetrandom{0};
std::atomic<int> g_getrandomCalls{0};

}  // namespace

extern "C" long syscall(long number, ...) {
  va_list args;
  va_start(args, number);
  long a[6];
  for (long& argument : a) argument = va_arg(args, long);
  va_end(args);
  if (number == SYS_getrandom) {
    ++g_getrandomCalls;
    if (g_refusedGetrandom > 0) {
      errno = EIO;
      return -1;
    }
  }
  using TSyscall = long (*)(long, ...);
  static const TSyscall real = reinterpret_cast<TSyscall>(dlsym(RTLD_NEXT, "syscall"));
  return real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

namespace {

TEST(Seeding, AFailedSeedingIsTriedAgainByTheNextToolbox) {
  g_refusedGetrandom = 1;
  try {
    CCryptoUtils toolbox(nullptr);
    FAIL() << "a toolbox without a seeded generator";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Failed to initialize rnd.");
  }
  EXPECT_FALSE(CCryptoUtils::s_rnd_init);
  EXPECT_GT(g_getrandomCalls.load(), 0);

  g_refusedGetrandom = 0;
  g_getrandomCalls = 0;
  CCryptoUtils toolbox;
  EXPECT_TRUE(CCryptoUtils::s_rnd_init);
  EXPECT_GT(g_getrandomCalls.load(), 0);
  toolbox_testing::CToolboxLog log;
  toolbox.m_log = &log;
  std::string csr, key;
  EXPECT_TRUE(toolbox.bGenerateCSR("CN=after a retry", csr, key));

  // Seeded once: later toolboxes leave the generator alone.
  g_getrandomCalls = 0;
  CCryptoUtils another(&log);
  EXPECT_EQ(g_getrandomCalls.load(), 0);
  EXPECT_TRUE(log.records().empty());
}

}  // namespace

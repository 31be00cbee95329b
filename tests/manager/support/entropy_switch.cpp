/*
 * Defines syscall itself to count getrandom calls, refused ones included, and either fails them or
 * passes them on like other calls.
 */
#include "entropy_switch.h"

#include <dlfcn.h>
#include <sys/syscall.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>

namespace {

std::atomic<bool> g_bRefused{false};
std::atomic<int> g_calls{0};

}  // namespace

extern "C" long syscall(long number, ...) {
  va_list args;
  va_start(args, number);
  long a[6];
  // The argument count is unknown here, so the maximum of six is taken.
  for (long& argument : a) argument = va_arg(args, long);
  va_end(args);
  if (number == SYS_getrandom) {
    ++g_calls;
    if (g_bRefused) {
      errno = EIO;
      return -1;
    }
  }
  using TSyscall = long (*)(long, ...);
  // RTLD_NEXT skips this definition, which a plain lookup could find again and recurse into.
  static const TSyscall real = reinterpret_cast<TSyscall>(dlsym(RTLD_NEXT, "syscall"));
  return real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

namespace testing_support {

void vRefuseGetrandom(bool bRefuse) { g_bRefused = bRefuse; }

int iGetrandomCalls() { return g_calls; }

void vResetGetrandomCalls() { g_calls = 0; }

}  // namespace testing_support

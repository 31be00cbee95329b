#include "process_identity.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace calder {

namespace {

uint64_t namespaceOf(const char* path) {
  struct stat info {};
  return ::stat(path, &info) == 0 ? static_cast<uint64_t>(info.st_ino) : 0;
}

// State and start time of a process from /proc/<pid>/stat; false when it
// cannot be read. The name (field 2) may hold blanks and parentheses: the
// fields after it are found from its last ')'.
bool bReadStat(int32_t pid, char& state, uint64_t& startTicks) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  FILE* file = std::fopen(path, "re");
  if (file == nullptr) return false;
  char text[1024];
  const size_t length = std::fread(text, 1, sizeof text - 1, file);
  std::fclose(file);
  text[length] = '\0';
  const char* end = std::strrchr(text, ')');
  if (end == nullptr) return false;
  // Fields 3 (state) to 22 (start time).
  unsigned long long value = 0;
  char s = 0;
  if (std::sscanf(end + 1, " %c", &s) != 1) return false;
  const char* field = end + 1;
  for (int skipped = 0; skipped < 19; ++skipped) {
    field = std::strchr(field + 1, ' ');
    if (field == nullptr) return false;
  }
  if (std::sscanf(field, " %llu", &value) != 1) return false;
  state = s;
  startTicks = value;
  return true;
}

}  // namespace

TProcessId tThisProcess() {
  // Read once per process (a forked child is another). No thread_local: in
  // a module loaded with dlopen each thread's copy is a heap block of its
  // own, which GCC 12's leak checker at times takes for another kind of
  // block and crashes on at the end of the program. The process id is
  // stored last and read first: whoever sees this process's id sees the
  // figures read for it (every thread reads the same).
  static std::atomic<int32_t> cachedPid{0};
  static std::atomic<uint64_t> cachedStart{0};
  static std::atomic<uint64_t> cachedNamespace{0};
  static std::atomic<uint64_t> cachedTimeNamespace{0};
  TProcessId self;
  self.pid = static_cast<int32_t>(::getpid());
  if (cachedPid.load(std::memory_order_acquire) == self.pid) {
    self.startTicks = cachedStart.load(std::memory_order_relaxed);
    self.pidNamespace = cachedNamespace.load(std::memory_order_relaxed);
    self.timeNamespace = cachedTimeNamespace.load(std::memory_order_relaxed);
    return self;
  }
  char state;
  bReadStat(self.pid, state, self.startTicks);
  self.pidNamespace = namespaceOf("/proc/self/ns/pid");
  self.timeNamespace = namespaceOf("/proc/self/ns/time");
  cachedStart.store(self.startTicks, std::memory_order_relaxed);
  cachedNamespace.store(self.pidNamespace, std::memory_order_relaxed);
  cachedTimeNamespace.store(self.timeNamespace, std::memory_order_relaxed);
  cachedPid.store(self.pid, std::memory_order_release);
  return self;
}

bool bIsGone(const TProcessId& process) {
  if (process.pid <= 0) return true;
  const uint64_t own = tThisProcess().pidNamespace;
  if (process.pidNamespace == 0 || own == 0 || process.pidNamespace != own) return false;
  if (::kill(process.pid, 0) != 0 && errno == ESRCH) return true;
  if (process.timeNamespace != tThisProcess().timeNamespace) return false;
  // It exists (or is another user's); it is gone only if /proc shows it as
  // a zombie, or as a process started at another time.
  char state;
  uint64_t start;
  if (!bReadStat(process.pid, state, start)) return false;
  return state == 'Z' || state == 'X' || start != process.startTicks;
}

}  // namespace calder

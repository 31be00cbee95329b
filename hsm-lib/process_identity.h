#pragma once

// Which process holds a device session, told apart from a later process
// that got the same id (its start time) and from processes of other PID
// namespaces, whose ids mean nothing here.
#include <cstdint>

namespace calder {

struct TProcessId {
  int32_t pid = 0;
  uint64_t startTicks = 0;     // /proc/<pid>/stat field 22
  uint64_t pidNamespace = 0;   // inode of /proc/self/ns/pid; 0 when unknown
  uint64_t timeNamespace = 0;  // inode of /proc/self/ns/time; 0 when there is none
};

// This process, as others see it.
TProcessId tThisProcess();

// True only when the process is certainly gone: no such process in this
// namespace, a zombie, or another process under its id. A process that
// cannot be looked at (another user's, /proc mounted with hidepid), or one
// of another PID namespace, counts as alive; so does one of another time
// namespace (whose start times /proc shifts), unless there is no process of
// its id at all.
bool bIsGone(const TProcessId& process);

}  // namespace calder

// The device's room (the file in the lock folder where the programs on a
// machine share what a device owes and which process holds which of its
// sessions), as another program or another local user sees it: its name,
// and the parts of its layout that such a one may rewrite.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "framed_simulator.h"

namespace device_testing {

// One session record.
struct TRoomSession {
  int32_t pid;
  uint32_t handle;  // the device's session handle
  uint64_t startTicks;
  uint64_t pidNamespace;
  uint64_t timeNamespace;
};

// The count of owed answers, and the sessions part: a count, then records.
constexpr off_t kRoomOwedCountAt = 16;
constexpr off_t kRoomSessionsAt = 1024;
constexpr size_t kRoomMaxSessions = 512;

// The room of the rig's device (of its daemon over TLS).
std::string roomOf(testing_support::FramedSimulator& rig);

std::vector<TRoomSession> roomSessions(const std::string& room);
// Writes the records and their count on an open room: false on a failed write.
bool bWriteRoomSessions(int fd, const std::vector<TRoomSession>& sessions);

// A record of the process: alive (as it is now), or one that has ended
// (a process id that no process has now).
TRoomSession liveRecord(pid_t pid, uint32_t handle);
TRoomSession endedRecord(uint32_t handle);

// Runs `what` in a forked child as another local user, who may not use the
// simulated devices; its exit status (100 + the signal when killed).
constexpr uid_t kOtherUser = 65534;  // nobody
int iAsOtherUser(const std::function<int()>& what);

// A child of the other user holding flock on the file (made by that user
// where it is not there) until stopChild: its process id, or -1.
pid_t holdFlockAsOtherUser(const std::string& file);
void stopChild(pid_t child);

}  // namespace device_testing

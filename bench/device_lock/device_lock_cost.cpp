// vexor_device_lock: the cost of what every program using a USB device does
// around each exchange, uncontended, as a program alone on its device pays
// it: the lock (flock on the device node, or on a lock file where the path
// is no file), and, in HID report framing, the record of the answer owed in
// the device's room (a look whether anything is owed, the request written
// down before it goes out, struck off once its answer is read). The median
// of 40 runs of 10000, in microseconds per exchange. A signature over USB takes two exchanges
// (C_SignInit, C_Sign); bench/README.md sets the figure beside vexor_bench's.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "device_lock.h"
#include "device_room.h"
#include "owed_answers.h"

namespace {

constexpr int kRuns = 40;
constexpr int kPairs = 10000;

double medianMicrosecondsPerPair(calder::CDeviceLock& lock) {
  std::vector<double> runs;
  for (int run = 0; run < kRuns; ++run) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kPairs; ++i) {
      if (!lock.bLock(calder::deadlineIn(1000))) std::abort();
      lock.vUnlock();
    }
    runs.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() /
                   kPairs);
  }
  std::sort(runs.begin(), runs.end());
  return runs[runs.size() / 2];
}

// What an exchange without a debt does with the room's record.
double medianMicrosecondsPerRecord(calder::CDeviceRoom& room) {
  std::vector<double> runs;
  for (int run = 0; run < kRuns; ++run) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kPairs; ++i) {
      bool bKnown = true;
      if (calder::bOwesAnswers(room, bKnown) || !bKnown) std::abort();
      if (!calder::bOwe(room, 22, 12000, 1) || !calder::bSettle(room)) std::abort();
    }
    runs.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() /
                   kPairs);
  }
  std::sort(runs.begin(), runs.end());
  return runs[runs.size() / 2];
}

}  // namespace

int main() {
  char pattern[] = "/tmp/vexor-device-lock-XXXXXX";
  const char* dir = mkdtemp(pattern);
  if (dir == nullptr) return 1;
  const std::string node = std::string(dir) + "/hidraw0";
  ::close(::open(node.c_str(), O_CREAT | O_WRONLY, 0600));

  calder::CDeviceLock onNode, onLockFile;
  if (!onNode.bOpen(node, "0123456789AB", nullptr)) return 1;
  const std::string path = "1-2:1.0-bench-" + std::to_string(::getpid());
  if (!onLockFile.bOpen(path, "0123456789AB", nullptr)) return 1;
  std::printf("The device lock, uncontended: lock and release per exchange, median of %d runs of %d\n", kRuns,
              kPairs);
  std::printf("  on the device node       %6.2f us\n", medianMicrosecondsPerPair(onNode));
  std::printf("  on a lock file           %6.2f us\n", medianMicrosecondsPerPair(onLockFile));
  calder::CDeviceRoom room;
  std::string problem;
  const std::string roomName = calder::CDeviceRoom::usbRoomName(path, "0123456789AB");
  if (!room.bOpen(roomName, calder::TRoomAccess{}, nullptr, problem)) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    return 1;
  }
  std::printf("The owed-answer record, per exchange (HID report framing)\n");
  std::printf("  in the device's room     %6.2f us\n", medianMicrosecondsPerRecord(room));
  room.vClose();
  onLockFile.vClose();
  std::filesystem::remove(calder::CDeviceLock::lockFileName(calder::CDeviceLock::lockFolder(), path, "0123456789AB"));
  std::filesystem::remove(calder::CDeviceLock::lockFolder() + "/" + roomName);
  std::filesystem::remove_all(dir);
  return 0;
}

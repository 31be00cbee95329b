// What the stress tests share: the two devices made ready behind an
// initialised module, the threads, and the comparison of what they sent with
// what each device received.
#pragma once

#include <p11-kit/pkcs11.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "devsim_client.h"
#include "stress_devices.h"

namespace stress {

// The devices of stressSerials(); the first speaks `firstFraming` ("hid" or
// "u2fhid"), the second HID reports.
devsim::SimulatorOptions twoDevices(const std::string& firstFraming = "hid");

struct StressResult {
  std::vector<std::string> problems;
  std::map<CK_SLOT_ID, std::multiset<std::string>> sent;
  std::map<CK_SLOT_ID, std::set<uint32_t>> sessions;
  int failedExchanges = 0;
};

// With the module initialised on the devices of the first `count` slots: a
// logged-in owner session per device (kept open, so every session of the
// token can use the key), the devices prepared, their handle numbers set
// apart by more than `rounds` rounds take, and the request logs cleared.
// Returns a description of the first failure, or "".
std::string setUpDevices(devsim::Simulator& sim, size_t count, std::vector<StressDevice>& devices,
                         std::vector<CK_SESSION_HANDLE>& owners, int rounds);

// `threads` threads of `rounds` rounds each (see runWorker), joined.
StressResult runThreads(int threads, int rounds, const std::vector<StressDevice>& devices);

// "" when each device received exactly the requests sent to it; otherwise
// what differs. `received` counts the requests of every device.
std::string compareWithDeviceLogs(devsim::Simulator& sim, const std::vector<StressDevice>& devices,
                                  const StressResult& result, size_t& received);

// The device session handles that two devices gave out: a misrouted request
// using one of them would not show in the comparison of the logs.
std::vector<uint32_t> sessionsOfMoreThanOneDevice(const StressResult& result);

}  // namespace stress

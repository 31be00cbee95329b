// One thread of the stress test: rounds of everyday calls, alternating
// between the devices, every result checked; and what the thread sent to each
// device, written the way the device's request log is compared.
#pragma once

#include <p11-kit/pkcs11.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "devsim_client.h"
#include "stress_devices.h"

namespace stress {

struct Tally {
  // Per slot: one line per request the device must have received (see
  // describeRequest), and the device session handles opened there.
  std::map<CK_SLOT_ID, std::multiset<std::string>> requests;
  std::map<CK_SLOT_ID, std::set<uint32_t>> sessions;
  std::vector<std::string> problems;
  int failedExchanges = 0;  // on faulty devices, where they are allowed
};

// Device handles one round takes at most: its session and a key pair. The
// devices number sessions and objects from one counter.
constexpr int kHandlesPerRound = 3;

// Thread `thread` runs `rounds` rounds; round r uses the device of slot
// (thread + r) % devices.size().
void runWorker(int thread, int rounds, const std::vector<StressDevice>& devices, Tally& tally);

// A logged request in the form the worker tallies: function code, session,
// object handle, data and requested length, as far as the request has them.
std::string describeRequest(const devsim::Message& request);

}  // namespace stress

/*
 * Sets up the simulated devices, runs the worker threads against them and checks that what the
 * threads tallied matches what the devices logged. setUpDevices clears the logs as its last step,
 * so it has to finish before runThreads starts, and the comparison has to wait until runThreads
 * has joined its threads. Each thread fills a tally of its own, and the tallies are merged per
 * slot only after the join, so the merge needs no lock.
 */
#include "stress_run.h"

#include <algorithm>
#include <iterator>
#include <sstream>
#include <thread>

#include "stress_worker.h"

namespace stress {

devsim::SimulatorOptions twoDevices(const std::string& firstFraming) {
  devsim::SimulatorOptions options;
  for (const std::string& serial : stressSerials()) {
    devsim::DeviceSpec device;
    device.serial = serial;
    // The list is empty only on the first pass, so later devices keep the default framing of
    // DeviceSpec.
    if (options.devices.empty()) device.framing = firstFraming;
    options.devices.push_back(device);
  }
  return options;
}

std::string setUpDevices(devsim::Simulator& sim, size_t count, std::vector<StressDevice>& devices,
                         std::vector<CK_SESSION_HANDLE>& owners, int rounds) {
  devices = describeDevices(count);
  std::string pin = sim.userPin();
  for (const StressDevice& device : devices) {
    CK_SESSION_HANDLE owner = CK_INVALID_HANDLE;
    CK_RV rv = C_OpenSession(device.slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &owner);
    if (rv == CKR_OK) rv = C_Login(owner, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(pin.data()), pin.size());
    if (rv != CKR_OK) return "owner session on slot " + std::to_string(device.slot) + ": " + std::to_string(rv);
    owners.push_back(owner);
  }
  std::string problem = prepareDevices(devices, owners);
  // The devices number their sessions alike, counting up; each is moved past
  // every number the ones before it will give out.
  for (size_t slot = 1; slot < devices.size() && problem.empty(); ++slot)
    problem = skipSessionNumbers(slot, static_cast<int>(slot) * rounds * kHandlesPerRound);
  // The set-up calls are in no tally, so requests they left in the logs would be reported as
  // unexpected.
  for (const StressDevice& device : devices) sim.clearLogs(device.serial);
  return problem;
}

StressResult runThreads(int threads, int rounds, const std::vector<StressDevice>& devices) {
  // Sized before the first thread starts and not resized later, so the references handed to the
  // threads stay valid.
  std::vector<Tally> tallies(threads);
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t) running.emplace_back(runWorker, t, rounds, std::cref(devices), std::ref(tallies[t]));
  for (std::thread& thread : running) thread.join();

  StressResult result;
  for (const Tally& tally : tallies) {
    result.problems.insert(result.problems.end(), tally.problems.begin(), tally.problems.end());
    for (const auto& [slot, lines] : tally.requests) result.sent[slot].insert(lines.begin(), lines.end());
    for (const auto& [slot, handles] : tally.sessions) result.sessions[slot].insert(handles.begin(), handles.end());
    result.failedExchanges += tally.failedExchanges;
  }
  return result;
}

namespace {

std::string listed(const std::multiset<std::string>& lines) {
  std::ostringstream out;
  size_t shown = 0;
  for (const std::string& text : lines) {
    // Of 10 lines, eight are printed, followed by "... 2 more".
    if (shown++ == 8) {
      out << "  ... " << lines.size() - 8 << " more\n";
      break;
    }
    out << "  " << text << "\n";
  }
  return out.str();
}

}  // namespace

// Threads interleave, so only the content of the two sides is compared, not the order. Multisets
// keep repeats, which makes a doubled request show up as a difference.
std::string compareWithDeviceLogs(devsim::Simulator& sim, const std::vector<StressDevice>& devices,
                                  const StressResult& result, size_t& received) {
  std::string differences;
  received = 0;
  for (const StressDevice& device : devices) {
    std::multiset<std::string> log;
    for (const devsim::Message& request : sim.requests(device.serial)) log.insert(describeRequest(request));
    received += log.size();
    const auto found = result.sent.find(device.slot);
    const std::multiset<std::string> sent = found != result.sent.end() ? found->second : std::multiset<std::string>();
    if (log == sent) continue;
    std::multiset<std::string> missing, unexpected;
    std::set_difference(sent.begin(), sent.end(), log.begin(), log.end(), std::inserter(missing, missing.end()));
    std::set_difference(log.begin(), log.end(), sent.begin(), sent.end(),
                        std::inserter(unexpected, unexpected.end()));
    // On the failing device an answer may still be owed after a call gave up
    // on it: the next exchange sends the module's own probe first (the token
    // information or the policy), and a call whose probe a fault hit in turn
    // fails without its own request. Nothing else may differ.
    if (device.faulty) {
      // With "34" and "53" left over, up to two missing requests are accepted and a third is
      // reported. The probes are counted before the erase, which removes every copy.
      size_t probes = 0;
      for (const char* probe : {"34", "53"}) {
        const size_t extra = unexpected.count(probe);
        probes += extra;
        unexpected.erase(probe);
      }
      if (unexpected.empty() && missing.size() <= probes) continue;
    }
    differences += "device " + device.serial + ", sent but not received:\n" + listed(missing) +
                   "received but not sent:\n" + listed(unexpected);
  }
  return differences;
}

// Handles are already unique within a slot, so a failed insert means another slot had the same
// one: {5, 6} and {6, 7} give {6}.
std::vector<uint32_t> sessionsOfMoreThanOneDevice(const StressResult& result) {
  std::vector<uint32_t> shared;
  std::set<uint32_t> seen;
  for (const auto& [slot, handles] : result.sessions)
    for (uint32_t handle : handles)
      if (!seen.insert(handle).second) shared.push_back(handle);
  return shared;
}

}  // namespace stress

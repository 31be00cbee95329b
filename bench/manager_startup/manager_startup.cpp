// vexor_manager_startup: how long the manager takes from exec to its main
// window on the screen (the device page is filled before the window is
// shown), with one and with sixteen simulated devices, against a minimal
// wxGTK program that shows a frame with an HTML window. All three start in
// turn within each round, on a virtual X server of their own, so that a busy
// spell of the machine falls on each alike. Prints the medians of --runs=N
// rounds (default 11) and the manager's as ratios to the minimal program's.
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "devsim_client.h"
#include "manager_process.h"
#include "x11_windows.h"
#include "xvfb.h"

namespace {

const char* const kMinimalTitle = "Minimal wx frame";
const double kGoalRatio16 = 2.5;

// No update check: it would start a thread and a request.
const char* const kPreferences = "{\"lastCheck\":\"2099-01-01T00:00:00\",\"pkcs11_lib\":null,\"updatechk\":false}";

// One program to start: its binary, the title of its window and, for the
// manager, the simulator whose devices it sees.
struct Contender {
  const char* name;
  const char* program;
  const char* title;
  const devsim::Simulator* devices;  // null: no devices (the minimal program)
  std::vector<double> times;
};

pid_t start(const Contender& contender, const std::string& root) {
  if (contender.devices == nullptr) return manager_bench::StartProgram(contender.program, root, "");
  return manager_bench::StartProgram(contender.program, root, HIDSIM_LIBRARY, contender.devices->hidSocket());
}

// Milliseconds from fork to the mapped window; negative when it never came.
double timeStart(const Contender& contender, const std::string& root) {
  gui_testing::CX11Windows windows;
  const auto begin = std::chrono::steady_clock::now();
  const pid_t child = start(contender, root);
  const unsigned long window = windows.WaitForMapped(contender.title, manager_bench::kArrivalLimitMs);
  const auto mapped = std::chrono::steady_clock::now();
  if (window) windows.Close(window);
  if (!window) kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  return window ? std::chrono::duration<double, std::milli>(mapped - begin).count() : -1;
}

std::unique_ptr<devsim::Simulator> simulator(int devices, const std::string& prefix) {
  devsim::SimulatorOptions options;
  for (int i = 0; i < devices; ++i) {
    char serial[13];
    std::snprintf(serial, sizeof serial, "%s%06X", prefix.c_str(), i + 1);
    devsim::DeviceSpec device;
    device.serial = serial;
    device.framing = "u2fhid";
    options.devices.push_back(device);
  }
  return std::make_unique<devsim::Simulator>(options);
}

double median(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = manager_bench::Runs(argc, argv, "vexor_manager_startup");
  if (runs < 0) return 2;
  const std::string root = manager_bench::MakeFolder(kPreferences);
  std::vector<Contender> contenders;
  {
    gui_testing::CXvfb display;
    const std::unique_ptr<devsim::Simulator> one = simulator(1, "DE5101");
    const std::unique_ptr<devsim::Simulator> sixteen = simulator(16, "DE5116");
    contenders = {{"minimal wxGTK frame with an HTML window", MINIMAL_WX_PROGRAM, kMinimalTitle, nullptr, {}},
                  {"manager, 1 device", VEXOR_MANAGER_PROGRAM, manager_bench::kTitle, one.get(), {}},
                  {"manager, 16 devices", VEXOR_MANAGER_PROGRAM, manager_bench::kTitle, sixteen.get(), {}}};
    for (int run = 0; run < runs; ++run) {
      for (Contender& contender : contenders) {
        const double ms = timeStart(contender, root);
        if (ms < 0) {
          std::cerr << contender.name << ": the window did not open\n";
          return 1;
        }
        contender.times.push_back(ms);
      }
    }
  }
  std::filesystem::remove_all(root);

  const double reference = median(contenders[0].times);
  std::printf("Start-up, exec to the main window mapped (U2FHID devices, %d rounds):\n", runs);
  for (const Contender& contender : contenders) {
    const double ms = median(contender.times);
    std::printf("  %-42s median %6.0f ms (fastest %4.0f, slowest %4.0f)  %.2f x the minimal program\n", contender.name,
                ms, *std::min_element(contender.times.begin(), contender.times.end()),
                *std::max_element(contender.times.begin(), contender.times.end()), ms / reference);
  }
  const double ratio16 = median(contenders[2].times) / reference;
  std::printf("Goals\n");
  std::printf("  [%s] manager with 16 devices under %.1f x the minimal program: %.2f x\n",
              ratio16 < kGoalRatio16 ? "met" : "NOT MET", kGoalRatio16, ratio16);
  const double oneDevice = median(contenders[1].times);
  std::printf("  [%s] manager with 1 device under %.0f ms: %.0f ms\n", oneDevice < manager_bench::kGoalMs ? "met" : "NOT MET", manager_bench::kGoalMs,
              oneDevice);
  return 0;
}

// vexor_manager_startup: how long the manager takes from exec to its main
// window on the screen (the device page is filled before the window is
// shown), with two simulated devices, on a virtual X server of its own.
// Prints the median of --runs=N starts (default 11) against the goal of 1 s.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "devsim_client.h"
#include "manager_process.h"
#include "x11_windows.h"
#include "xvfb.h"

namespace {

// No update check: it would start a thread and a request.
const char* const kPreferences = "{\"lastCheck\":\"2099-01-01T00:00:00\",\"pkcs11_lib\":null,\"updatechk\":false}";

}  // namespace

int main(int argc, char** argv) {
  const int runs = manager_bench::Runs(argc, argv, "vexor_manager_startup");
  if (runs < 0) return 2;
  const std::string root = manager_bench::MakeFolder(kPreferences);
  std::vector<double> times;
  {
    gui_testing::CXvfb display;
    devsim::SimulatorOptions options;
    for (const char* serial : {"DE5100000001", "DE5100000002"}) {
      devsim::DeviceSpec device;
      device.serial = serial;
      device.framing = "u2fhid";
      options.devices.push_back(device);
    }
    devsim::Simulator simulator(options);
    for (int run = 0; run < runs; ++run) {
      gui_testing::CX11Windows windows;
      const auto start = std::chrono::steady_clock::now();
      const pid_t manager = manager_bench::StartManager(root, HIDSIM_LIBRARY);
      const unsigned long window = windows.WaitForMapped(manager_bench::kTitle, 30000);
      const auto mapped = std::chrono::steady_clock::now();
      if (window) windows.Close(window);
      int status = 0;
      if (!window) kill(manager, SIGKILL);
      waitpid(manager, &status, 0);
      if (!window) {
        std::cerr << "the main window did not open\n";
        return 1;
      }
      times.push_back(std::chrono::duration<double, std::milli>(mapped - start).count());
    }
  }
  std::filesystem::remove_all(root);
  manager_bench::PrintFigures("manager start-up, exec to main window mapped, two simulated devices", times,
                              manager_bench::kGoalMs);
  return 0;
}

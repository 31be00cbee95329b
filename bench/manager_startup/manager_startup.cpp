// vexor_manager_startup: how long the manager takes from exec to its main
// window on the screen (the device page is filled before the window is
// shown), with two simulated devices, on a virtual X server of its own.
// Prints the median of --runs=N starts (default 11) against the goal of 1 s.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "devsim_client.h"
#include "x11_windows.h"
#include "xvfb.h"

namespace {

const char* const kTitle = "Calderix Device Manager V3.2";
const double kGoalMs = 1000;

std::string makeFolder() {
  char pattern[] = "/tmp/vexor-manager-bench-XXXXXX";
  if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
  const std::string root = pattern;
  std::filesystem::create_directories(root + "/home/.Calderix Device Manager");
  std::filesystem::create_directories(root + "/work");
  std::ofstream(root + "/work/vexorconfig.json") << "{\"logging\": {\"enabled\": false}}";
  // No update check: it would start a thread and a request.
  std::ofstream(root + "/home/.Calderix Device Manager/vexor_manager.json")
      << "{\"lastCheck\":\"2099-01-01T00:00:00\",\"pkcs11_lib\":null,\"updatechk\":false}";
  return root;
}

pid_t startManager(const std::string& root) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  setenv("HOME", (root + "/home").c_str(), 1);
  setenv("LD_PRELOAD", HIDSIM_LIBRARY, 1);
  unsetenv("VEXOR_LIBRARY");
  if (chdir((root + "/work").c_str()) != 0) _exit(120);
  const int quiet = open("/dev/null", O_WRONLY);
  dup2(quiet, STDOUT_FILENO);
  dup2(quiet, STDERR_FILENO);
  execl(VEXOR_MANAGER_PROGRAM, VEXOR_MANAGER_PROGRAM, static_cast<char*>(nullptr));
  _exit(121);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 11;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument.rfind("--runs=", 0) == 0)
      runs = std::max(1, std::stoi(argument.substr(7)));
    else {
      std::cerr << "usage: vexor_manager_startup [--runs=N]\n";
      return 2;
    }
  }
  setenv("LANG", "C.UTF-8", 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("GSETTINGS_BACKEND", "memory", 1);
  const std::string root = makeFolder();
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
      const pid_t manager = startManager(root);
      const unsigned long window = windows.WaitForMapped(kTitle, 30000);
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
  std::sort(times.begin(), times.end());
  const double median = times[times.size() / 2];
  std::printf("manager start-up, exec to main window mapped, two simulated devices (%d runs):\n", runs);
  std::printf("  median %.0f ms, fastest %.0f ms, slowest %.0f ms; goal under %.0f ms: %s\n", median, times.front(),
              times.back(), kGoalMs, median < kGoalMs ? "met" : "NOT met");
  return 0;
}

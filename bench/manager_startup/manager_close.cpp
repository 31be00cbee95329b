// vexor_manager_close: how long the manager takes to end once its window is
// closed while the start-up update check waits for a server that does not
// answer (the update server simulator holding its reply), on a virtual X
// server of its own. Prints the median of --runs=N closes (default 11),
// from the close request to the process's end, against the goal of 1 s.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "update_server.h"
#include "x11_windows.h"
#include "xvfb.h"

namespace {

const char* const kTitle = "Calderix Device Manager V3.2";
const double kGoalMs = 1000;

std::string makeFolder() {
  char pattern[] = "/tmp/vexor-manager-close-XXXXXX";
  if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
  const std::string root = pattern;
  std::filesystem::create_directories(root + "/home/.Calderix Device Manager");
  std::filesystem::create_directories(root + "/work");
  std::ofstream(root + "/work/vexorconfig.json") << "{\"logging\": {\"enabled\": false}}";
  return root;
}

// Preferences whose weekly update check is due.
void writeDuePreferences(const std::string& root) {
  std::ofstream(root + "/home/.Calderix Device Manager/vexor_manager.json")
      << "{\"lastCheck\":\"2000-01-01T00:00:00\",\"pkcs11_lib\":null,\"updatechk\":true}";
}

pid_t startManager(const std::string& root) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  setenv("HOME", (root + "/home").c_str(), 1);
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
      std::cerr << "usage: vexor_manager_close [--runs=N]\n";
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
    for (int run = 0; run < runs; ++run) {
      testing_support::ScriptedReply silent = testing_support::jsonReply({{"versionOk", true}});
      silent.delayMs = 600000;
      testing_support::UpdateServer server({silent});
      server.exportEnvironment();
      writeDuePreferences(root);
      gui_testing::CX11Windows windows;
      const pid_t manager = startManager(root);
      const unsigned long window = windows.WaitForMapped(kTitle, 30000);
      const auto checkStarted = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (window && server.requests().empty() && std::chrono::steady_clock::now() < checkStarted)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (!window || server.requests().empty()) {
        kill(manager, SIGKILL);
        waitpid(manager, nullptr, 0);
        std::cerr << (window ? "the update check did not start\n" : "the main window did not open\n");
        return 1;
      }
      const auto closed = std::chrono::steady_clock::now();
      windows.Close(window);
      int status = 0;
      waitpid(manager, &status, 0);
      times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - closed).count());
    }
  }
  std::filesystem::remove_all(root);
  std::sort(times.begin(), times.end());
  const double median = times[times.size() / 2];
  std::printf("manager close during an update check whose server does not answer, close request to exit (%d runs):\n",
              runs);
  std::printf("  median %.0f ms, fastest %.0f ms, slowest %.0f ms; goal under %.0f ms: %s\n", median, times.front(),
              times.back(), kGoalMs, median < kGoalMs ? "met" : "NOT met");
  return 0;
}

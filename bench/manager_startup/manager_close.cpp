// vexor_manager_close: how long the manager takes to end once its window is
// closed while the start-up update check waits for a server that does not
// answer (the update server simulator holding its reply), on a virtual X
// server of its own. Prints the median of --runs=N closes (default 11),
// from the close request to the process's end, against the goal of 1 s.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "manager_process.h"
#include "update_server.h"
#include "x11_windows.h"
#include "xvfb.h"

namespace {

// The weekly update check is due.
const char* const kPreferences = "{\"lastCheck\":\"2000-01-01T00:00:00\",\"pkcs11_lib\":null,\"updatechk\":true}";

}  // namespace

int main(int argc, char** argv) {
  const int runs = manager_bench::Runs(argc, argv, "vexor_manager_close");
  if (runs < 0) return 2;
  const std::string root = manager_bench::MakeFolder(kPreferences);
  std::vector<double> times;
  {
    gui_testing::CXvfb display;
    for (int run = 0; run < runs; ++run) {
      testing_support::ScriptedReply silent = testing_support::jsonReply({{"versionOk", true}});
      silent.delayMs = 600000;
      testing_support::UpdateServer server({silent});
      server.exportEnvironment();
      manager_bench::WritePreferences(root, kPreferences);
      gui_testing::CX11Windows windows;
      const pid_t manager = manager_bench::StartManager(root, "");
      const unsigned long window = windows.WaitForMapped(manager_bench::kTitle, manager_bench::kArrivalLimitMs);
      const auto checkStarted =
          std::chrono::steady_clock::now() + std::chrono::milliseconds(manager_bench::kArrivalLimitMs);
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
  manager_bench::PrintFigures(
      "manager close during an update check whose server does not answer, close request to exit", times,
      manager_bench::kGoalMs);
  return 0;
}

/*
 * Prepares a throwaway home and working folder, forks programs into it and prints their timings.
 * MakeFolder comes first: the variables it sets in the benchmark's own process reach each program
 * started later, while StartProgram sets HOME and the simulator's variables in the child alone.
 * Callers own the folder and the returned pid, so they remove the one and wait for the other.
 */
#include "manager_process.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>

namespace manager_bench {

std::string MakeFolder(const std::string& preferences) {
  setenv("LANG", "C.UTF-8", 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("GSETTINGS_BACKEND", "memory", 1);
  char pattern[] = "/tmp/vexor-manager-bench-XXXXXX";
  // mkdtemp writes the final name over the X's, so the pattern must be a writable array.
  if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
  const std::string root = pattern;
  std::filesystem::create_directories(root + "/home/.Calderix Device Manager");
  std::filesystem::create_directories(root + "/work");
  std::ofstream(root + "/work/vexorconfig.json") << "{\"logging\": {\"enabled\": false}}";
  WritePreferences(root, preferences);
  return root;
}

void WritePreferences(const std::string& root, const std::string& preferences) {
  std::ofstream(root + "/home/.Calderix Device Manager/vexor_manager.json") << preferences;
}

pid_t StartProgram(const char* program, const std::string& root, const std::string& preload,
                   const std::string& devsimSocket) {
  const pid_t pid = fork();
  // The parent leaves here, also with -1 when fork failed; what follows runs only in the child.
  if (pid != 0) return pid;
  setenv("HOME", (root + "/home").c_str(), 1);
  if (!preload.empty()) setenv("LD_PRELOAD", preload.c_str(), 1);
  if (!devsimSocket.empty()) setenv("DEVSIM_SOCKET", devsimSocket.c_str(), 1);
  unsetenv("VEXOR_LIBRARY");
  // _exit skips the exit handlers and stdio buffers copied from the parent; 120 marks a failed
  // chdir, 121 a failed exec.
  if (chdir((root + "/work").c_str()) != 0) _exit(120);
  const int quiet = open("/dev/null", O_WRONLY);
  dup2(quiet, STDOUT_FILENO);
  dup2(quiet, STDERR_FILENO);
  execl(program, program, static_cast<char*>(nullptr));
  _exit(121);
}

pid_t StartManager(const std::string& root, const std::string& preload) {
  return StartProgram(VEXOR_MANAGER_PROGRAM, root, preload);
}

int Runs(int argc, char** argv, const char* program) {
  int runs = 11;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument.rfind("--runs=", 0) != 0) {
      std::cerr << "usage: " << program << " [--runs=N]\n";
      return -1;
    }
    // At least one run, so that PrintFigures has a time to index: --runs=0 gives 1.
    runs = std::max(1, std::stoi(argument.substr(7)));
  }
  return runs;
}

void PrintFigures(const std::string& what, std::vector<double> times, double goalMs) {
  std::sort(times.begin(), times.end());
  // The upper middle for an even count: index 5 of both 10 and 11 sorted times.
  const double median = times[times.size() / 2];
  std::printf("%s (%zu runs):\n", what.c_str(), times.size());
  std::printf("  median %.0f ms, fastest %.0f ms, slowest %.0f ms; goal under %.0f ms: %s\n", median, times.front(),
              times.back(), goalMs, median < goalMs ? "met" : "NOT met");
}

}  // namespace manager_bench

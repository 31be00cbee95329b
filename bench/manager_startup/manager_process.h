// What the manager's benchmarks share: the program run in a folder of its
// own (temporary HOME and working directory), the number of runs asked for,
// and the figures printed against a goal.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace manager_bench {

// The main window's title.
inline constexpr const char* kTitle = "Calderix Device Manager V3.2";
// What a person notices as a wait.
inline constexpr double kGoalMs = 1000;
// How long a window or a request may take to come before a run gives up:
// far beyond what a start takes on a busy machine, so that only one that
// never comes ends the benchmark, never a slow one.
inline constexpr int kArrivalLimitMs = 120000;

// A fresh folder with home/ (its data directory holding `preferences` as
// vexor_manager.json) and work/ (a vexorconfig.json with the module log off);
// the environment of the programs started afterwards as the tests set it
// (UTF-8 locale, no accessibility bus, settings in memory).
std::string MakeFolder(const std::string& preferences);
// Writes the preferences again (the manager saves its own at start).
void WritePreferences(const std::string& root, const std::string& preferences);
// Starts `program` in that folder, its output dropped; `preload` (empty: none)
// goes into LD_PRELOAD and `devsimSocket` (empty: none) names the simulator
// whose devices the hidapi stand-in lists.
pid_t StartProgram(const char* program, const std::string& root, const std::string& preload,
                   const std::string& devsimSocket = "");
// The manager started so.
pid_t StartManager(const std::string& root, const std::string& preload);
// The --runs=N of the command line (default 11); -1 after the usage line
// when an argument is not understood.
int Runs(int argc, char** argv, const char* program);
// Median, fastest and slowest of the times (ms) against the goal.
void PrintFigures(const std::string& what, std::vector<double> times, double goalMs);

}  // namespace manager_bench

/*
 * Starts the probe program several times, alternately without and with the module, and reports the
 * median of each series. Each run is a new process, since the peak of one run would otherwise hide
 * that of the next. The probe's output comes back through a pipe and is parsed into numbers; a run
 * that cannot start, exits non-zero or prints something else throws, so a median is always over
 * the full count.
 */
#include "peak_memory.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace bench {
namespace {

constexpr int kRuns = 5;

struct ProbeResult {
  long peakKib;
  long tokens;
};

ProbeResult runProbe(const std::string& probe, const std::string& module, const std::string& dir) {
  int out[2];
  // Close-on-exec keeps both pipe ends out of the probe, which gets just the copy that dup2 makes
  // as its standard output.
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  std::vector<std::string> arguments = {probe};
  if (!module.empty()) arguments.push_back(module);
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid;
  const int rc = posix_spawn(&pid, probe.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    throw std::runtime_error("cannot start " + probe);
  }
  // The read loop ends when no write end is left open, which is why the parent closed its own copy
  // above.
  std::string text;
  char buffer[256];
  ssize_t n;
  while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ProbeResult result{};
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
      std::sscanf(text.c_str(), "peak_kib=%ld tokens=%ld", &result.peakKib, &result.tokens) != 2)
    throw std::runtime_error("the memory probe failed");
  return result;
}

ProbeResult median(std::vector<ProbeResult> results) {
  std::sort(results.begin(), results.end(), [](const ProbeResult& a, const ProbeResult& b) { return a.peakKib < b.peakKib; });
  // With five runs this is index 2, the third smallest peak; the token count comes from that same
  // run.
  return results[results.size() / 2];
}

}  // namespace

PeakMemory measurePeakMemory(const std::string& probe, const std::string& module, const std::string& dir) {
  std::vector<ProbeResult> without, with;
  for (int i = 0; i < kRuns; ++i) {
    without.push_back(runProbe(probe, "", dir));
    with.push_back(runProbe(probe, module, dir));
  }
  const ProbeResult bare = median(without), loaded = median(with);
  return {bare.peakKib, loaded.peakKib, loaded.tokens};
}

}  // namespace bench

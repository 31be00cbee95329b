// scripts/devsim and scripts/demo (the job of `make run`) as a person runs them
// from a shell: what starting a simulator exported, stopping it takes back;
// the demo runs on a simulator of its own beside one started by hand, which
// it neither uses nor stops. The scripts run on a build directory of links to
// this build's programs, so that a simulator started by hand in the real
// build directory plays no part, and none is started there.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "ipc/unix_socket.h"
#include "work_dir.h"

namespace fs = std::filesystem;
using testing_support::readFile;

namespace {

// What `scripts/devsim start` exports.
const char* const kExported[] = {"DEVSIM_SOCKET",  "DEVSIM_CONTROL", "LD_PRELOAD",
                                 "DEVSIM_USER_PIN", "DEVSIM_SO_PIN",  "VEXOR_MODULE"};
// The first device of `scripts/devsim start`.
const char* const kFirstSerial = "DE5100000001";

struct ShellRun {
  int status;
  std::string output;  // standard output and error
};

// A build directory made of links to the programs the scripts start.
class LinkedBuild {
 public:
  LinkedBuild() {
    link(DEVSIM_PROGRAM, "tests/devsim/devsim");
    link(HIDSIM_LIBRARY, "tests/hidsim/libhidsim.so");
    link(VEXOR_LIBRARY, "hsm-lib/libvexor.so");
    link(VEXOR_MANAGER_PROGRAM, "vexor-manager/bin/vexor-manager");
    link(FIDOSIM_LIBRARY, "tests/fidosim/libfidosim.so");
  }
  ~LinkedBuild() {
    // A simulator that a failing run left behind, started by hand in this
    // build directory.
    run("scripts/devsim stop >/dev/null");
  }

  const std::string& path() const { return m_path; }
  std::string file(const std::string& name) const { return m_path + "/" + name; }

  // Runs a bash script in the source tree with BUILD_DIR naming this build
  // directory, as a shell of its own whose environment is this process's.
  ShellRun run(const std::string& script) const {
    const std::string file = m_scratch.file("script.sh");
    m_scratch.write("script.sh", "set -euo pipefail\ncd '" SOURCE_DIR "'\nexport BUILD_DIR='" + m_path + "'\n" +
                                     script + "\n");
    FILE* pipe = popen(("bash '" + file + "' 2>&1").c_str(), "r");
    if (pipe == nullptr) return {-1, "popen failed"};
    std::string output;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    const int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), output};
  }

 private:
  void link(const std::string& target, const std::string& name) const {
    fs::create_directories(fs::path(file(name)).parent_path());
    fs::create_symlink(target, file(name));
  }

  testing_support::ScopedWorkDir m_scratch{""};
  std::string m_path = m_scratch.file("build");
};

// The names of kExported set in an `env` listing.
std::string exportedIn(const std::string& environment) {
  std::string found;
  for (const char* name : kExported)
    if (environment.find("\n" + std::string(name) + "=") != std::string::npos ||
        environment.rfind(std::string(name) + "=", 0) == 0)
      found += std::string(name) + " ";
  return found;
}

// The scripts serve the plain build: in a sanitized one the stand-in that
// they preload would need the sanitizer runtime before it in every command.
#define SKIP_IF_SANITIZED() \
  if (SANITIZED) GTEST_SKIP() << "the scripts run the plain build's programs"

TEST(DevsimScript, StopTakesBackWhatStartExported) {
  SKIP_IF_SANITIZED();
  LinkedBuild build;
  const ShellRun started = build.run(
      "eval \"$(scripts/devsim start --devices 1)\"\n"
      "env >'" +
      build.file("env-started") +
      "'\n"
      "eval \"$(scripts/devsim stop)\"\n"
      "env >'" +
      build.file("env-stopped") + "'");
  ASSERT_EQ(started.status, 0) << started.output;
  EXPECT_EQ(exportedIn(readFile(build.file("env-started"))),
            "DEVSIM_SOCKET DEVSIM_CONTROL LD_PRELOAD DEVSIM_USER_PIN DEVSIM_SO_PIN VEXOR_MODULE ");
  EXPECT_EQ(exportedIn(readFile(build.file("env-stopped"))), "") << "left in the shell after the stop";
  EXPECT_FALSE(fs::exists(build.file("devsim.pid")));

  // A shell that still holds the exports after the simulator went (its build
  // directory cleaned, the stand-in gone): stopping takes them back all the same.
  const ShellRun stale = build.run("export LD_PRELOAD='" + build.file("gone/libhidsim.so") +
                                   "' DEVSIM_SOCKET=/nonexistent\n"
                                   "eval \"$(scripts/devsim stop)\"\n"
                                   "env >'" +
                                   build.file("env-stale") + "'");
  ASSERT_EQ(stale.status, 0) << stale.output;
  EXPECT_EQ(exportedIn(readFile(build.file("env-stale"))), "");
}

// One control command to a simulator; the JSON reply.
nlohmann::json control(const std::string& socket, const std::string& line) {
  const int fd = devsim::ipc::connectUnix(socket);
  if (fd < 0) return nullptr;
  std::string reply;
  const bool answered = devsim::ipc::sendLine(fd, line) && devsim::ipc::readLine(fd, reply, 30000);
  close(fd);
  return answered ? nlohmann::json::parse(reply) : nlohmann::json();
}

// The demo beside a simulator started by hand in the same build directory,
// from the shell that holds its exports and from another one.
class DemoBesideAHandStartedSimulator : public testing::TestWithParam<bool> {};

TEST_P(DemoBesideAHandStartedSimulator, RunsOnItsOwnAndLeavesThatOneRunning) {
  SKIP_IF_SANITIZED();
  const bool exportsInShell = GetParam();
  LinkedBuild build;
  // Its request log shows whether the demo's manager reached it.
  const ShellRun started = build.run("scripts/devsim start --devices 1 >'" + build.file("exports") + "'");
  ASSERT_EQ(started.status, 0) << started.output;
  const std::string handPid = readFile(build.file("devsim.pid"));
  ASSERT_FALSE(handPid.empty());
  std::string stateDir = readFile(build.file("devsim.dir"));
  stateDir = stateDir.substr(0, stateDir.find('\n'));
  const std::string controlSocket = stateDir + "/control.sock";

  const ShellRun demo = build.run(std::string(exportsInShell ? "eval \"$(cat '" + build.file("exports") + "')\"\n" : "") +
                                  "unset DISPLAY\nscripts/demo");
  EXPECT_EQ(demo.status, 0) << demo.output;
  EXPECT_TRUE(fs::exists(build.file("screenshots/make-run.png"))) << demo.output;

  // The simulator started by hand runs on, untouched: its pid file is in
  // place, and its device got no request.
  ASSERT_EQ(readFile(build.file("devsim.pid")), handPid) << demo.output;
  EXPECT_EQ(kill(static_cast<pid_t>(std::stol(handPid)), 0), 0) << "the simulator started by hand was stopped";
  const nlohmann::json requests = control(controlSocket, std::string("requests ") + kFirstSerial);
  ASSERT_TRUE(requests.is_object()) << "the simulator started by hand does not answer";
  EXPECT_EQ(requests["requests"], nlohmann::json::array()) << "the demo's manager used it";
}

INSTANTIATE_TEST_SUITE_P(Shells, DemoBesideAHandStartedSimulator, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "HoldingItsExports" : "WithoutItsExports");
                         });

}  // namespace

// The program run as a process of its own on the test's display: its command
// line (-u / --update is accepted, -h / --help prints the usage and ends with
// success, anything else ends the start; neither makes a log file), and its
// end when the window is closed.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "gui_testing.h"
#include "shell_test_support.h"
#include "update_server.h"

using gui_testing::CX11Windows;
using gui_testing::ReadFile;
using gui_testing::WriteFile;
using testing::MatchesRegex;

namespace {

class CommandLine : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(m_root + "/home");
    WriteFile(m_root + "/vexorconfig.json", "{\"logging\": {\"enabled\": false}}");
  }
  void TearDown() override {
    if (m_pid > 0) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
  }

  // Without `display` the program finds no display to open.
  void Start(const std::vector<std::string>& arguments, bool display = true) {
    std::vector<std::string> all{VEXOR_MANAGER_PROGRAM};
    all.insert(all.end(), arguments.begin(), arguments.end());
    m_pid = fork();
    ASSERT_GE(m_pid, 0);
    if (m_pid == 0) {
      setenv("HOME", (m_root + "/home").c_str(), 1);
      if (!display) {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
      }
      if (chdir(m_root.c_str()) != 0) _exit(120);
      const int quiet = open("/dev/null", O_WRONLY);
      const int out = open(Output().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(out, STDOUT_FILENO);
      dup2(quiet, STDERR_FILENO);
      std::vector<char*> argv;
      for (std::string& argument : all) argv.push_back(argument.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(121);
    }
  }
  // The exit status; -1 when it did not end in time.
  int Wait(int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }
  // What the program wrote on standard output.
  std::string Output() const { return m_root + "/stdout.txt"; }
  std::vector<std::string> LogFiles() const {
    std::vector<std::string> files;
    const std::string data = m_root + "/home/.Calderix Device Manager";
    if (!std::filesystem::exists(data)) return files;
    for (const auto& entry : std::filesystem::directory_iterator(data))
      if (entry.path().extension() == ".log") files.push_back(entry.path());
    return files;
  }

  gui_testing::CTempDir m_dir{"cli"};
  const std::string m_root = m_dir.path();
  pid_t m_pid = -1;
};

class Accepted : public CommandLine, public testing::WithParamInterface<const char*> {};

TEST_P(Accepted, TheUpdateSwitchChangesNothing) {
  CX11Windows display;
  Start({GetParam()});
  const unsigned long window = display.WaitForMapped("Calderix Device Manager V3.2", 60000);
  ASSERT_NE(window, 0u) << "the main window did not open";
  const std::vector<std::string> logs = LogFiles();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_THAT(ReadFile(logs[0]),
              MatchesRegex("^[0-9:]+ T:[0-9]+ \\(M\\): Calderix Device Manager V3\\.2 starting\\.\\.\\.\n(.|\n)*"));
  display.Close(window);  // as its close box does
  EXPECT_EQ(Wait(60), 0);
}

INSTANTIATE_TEST_SUITE_P(Switches, Accepted, testing::Values("-u", "--update"));

class Refused : public CommandLine, public testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(Refused, EndsTheStartWithoutALogFile) {
  Start(GetParam());
  const int status = Wait(60);
  EXPECT_NE(status, -1) << "it did not end";
  EXPECT_NE(status, 0);
  EXPECT_TRUE(LogFiles().empty());
}

INSTANTIATE_TEST_SUITE_P(Arguments, Refused,
                         testing::Values(std::vector<std::string>{"--verbose"}, std::vector<std::string>{"file.p7s"},
                                         std::vector<std::string>{"-u", "extra"}, std::vector<std::string>{"/u"}));

struct THelpCase {
  const char* argument;
  bool display;  // false: none at all, as on a console
};

void PrintTo(const THelpCase& c, std::ostream* out) { *out << c.argument << (c.display ? "" : " without a display"); }

class Help : public CommandLine, public testing::WithParamInterface<THelpCase> {};

// The usage needs no display: it is printed before the toolkit opens one.
TEST_P(Help, PrintsTheUsageAndEndsWithSuccess) {
  Start({GetParam().argument}, GetParam().display);
  EXPECT_EQ(Wait(60), 0);
  EXPECT_EQ(ReadFile(Output()),
            "Usage: vexor-manager [-h] [-u]\n"
            "  -h, --help  \tShow this help message\n"
            "  -u, --update\tPerform firmware update\n");
  EXPECT_TRUE(LogFiles().empty());
}

INSTANTIATE_TEST_SUITE_P(Switches, Help,
                         testing::Values(THelpCase{"-h", true}, THelpCase{"--help", true}, THelpCase{"-h", false},
                                         THelpCase{"--help", false}));

// Closing the window while the start-up update check waits for a server
// that does not answer ends the program at once: it does not wait for the
// check's connect or stall limits (15 and 60 seconds). The watchdog is far
// above what a close takes and below those limits; bench/manager_startup
// measures the close itself.
class ClosingDuringTheUpdateCheck : public CommandLine {
 protected:
  void SetUp() override {
    CommandLine::SetUp();
    std::filesystem::create_directories(m_root + "/home/.Calderix Device Manager");
    WriteFile(m_root + "/home/.Calderix Device Manager/vexor_manager.json", shell_testing::Preferences(true, 8));
  }
  void TearDown() override {
    CommandLine::TearDown();
    unsetenv("VEXOR_UPDATE_SERVER");
    unsetenv("VEXOR_UPDATE_CA_FILE");
  }
  // Starts the program and closes its window once `checking` says that its
  // update check waits for the server.
  void StartAndCloseWhen(const std::function<bool()>& checking) {
    CX11Windows display;
    Start({});
    const unsigned long window = display.WaitForMapped("Calderix Device Manager V3.2", 60000);
    ASSERT_NE(window, 0u) << "the main window did not open";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!checking() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(checking()) << "the update check did not start";
    display.Close(window);
  }
};

TEST_F(ClosingDuringTheUpdateCheck, AnAnswerThatNeverComes) {
  testing_support::ScriptedReply silent = testing_support::jsonReply({{"versionOk", true}});
  silent.delayMs = 600000;
  testing_support::UpdateServer server({silent});
  server.exportEnvironment();
  StartAndCloseWhen([&] { return !server.requests().empty(); });
  EXPECT_EQ(Wait(30), 0) << "it did not end";
}

TEST_F(ClosingDuringTheUpdateCheck, AHandshakeThatNeverComes) {
  testing_support::SilentPort quiet;
  setenv("VEXOR_UPDATE_SERVER", ("https://127.0.0.1:" + std::to_string(quiet.port())).c_str(), 1);
  StartAndCloseWhen([&] { return quiet.connectionWaiting(); });
  EXPECT_EQ(Wait(30), 0) << "it did not end";
}

}  // namespace

// Where the configuration file is looked for, and the path helpers.
#include "paths.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "context.h"
#include "work_dir.h"

using testing_support::ScopedWorkDir;
namespace fs = std::filesystem;

namespace {

// Runs body in a child process whose real user has no password-database
// entry, so that HOME names its home directory. Needs root.
int inChildWithHome(const std::string& home, const std::function<int()>& body) {
  // The body's result travels back as the exit status, which keeps only the low 8 bits. Vendor ids
  // 1 and 2 survive that, while the default 0x0483 would arrive as 0x83, or 131. 100 means the
  // user could not be changed and 101 that the child did not exit normally; the bodies use 90 and
  // 91 for their own failures.
  pid_t pid = fork();
  if (pid == 0) {
    if (setuid(54321) != 0) _exit(100);
    setenv("HOME", home.c_str(), 1);
    // _exit runs no destructors or exit handlers, so the child does not clean up the directory and
    // test state that belong to the parent.
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
}

class ConfigLocation : public testing::Test {
 protected:
  // The directories are made by root but used by the child under another user id, so each one on
  // the way has to be opened up. A skip here keeps the test body from running.
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run as a user without a home entry";
    fs::create_directories(home + "/.vexor");
    fs::create_directories(cwd);
    fs::permissions(dir.path(), fs::perms::all);
    fs::permissions(home, fs::perms::all);
    fs::permissions(home + "/.vexor", fs::perms::all);
    fs::permissions(cwd, fs::perms::all);
  }
  // Has to stay the first member: the two paths below are built from dir.path(), and members are
  // initialised in the order they are declared.
  ScopedWorkDir dir{""};
  std::string home = dir.path() + "/home";
  std::string cwd = dir.path() + "/work";
};

TEST_F(ConfigLocation, WorkingDirectoryWinsOverHome) {
  // The temporary stream closes at the end of the statement, so the content is on disk before the
  // fork. The differing ids tell which file was read.
  std::ofstream(cwd + "/vexorconfig.json") << R"({"transport": {"vid": 1}})";
  std::ofstream(home + "/.vexor/vexorconfig.json") << R"({"transport": {"vid": 2}})";
  EXPECT_EQ(inChildWithHome(home,
                            [&] {
                              if (chdir(cwd.c_str()) != 0) return 90;
                              if (getConfigPath("vexorconfig.json") != cwd + "/") return 91;
                              // The context is first asked for inside the child. If the parent had
                              // built one before the fork, the child would inherit it and never
                              // look at its own directory or HOME.
                              return static_cast<int>(CContext::i()->vendorId());
                            }),
            1);
}

TEST_F(ConfigLocation, HomeWinsOverTheSystemDirectory) {
  std::ofstream(home + "/.vexor/vexorconfig.json") << R"({"transport": {"vid": 2}})";
  EXPECT_EQ(inChildWithHome(home,
                            [&] {
                              if (chdir(cwd.c_str()) != 0) return 90;
                              if (getConfigPath("vexorconfig.json") != home + "/.vexor/") return 91;
                              return static_cast<int>(CContext::i()->vendorId());
                            }),
            2);
}

TEST_F(ConfigLocation, HomeWithoutTheFileLeadsToTheSystemDirectory) {
  EXPECT_EQ(inChildWithHome(home,
                            [&] {
                              if (chdir(cwd.c_str()) != 0) return 90;
                              // Only the path is compared: the system directory is the last
                              // resort, and the test does not put a file there.
                              return getConfigPath("vexorconfig.json") == "/usr/local/etc/vexor/" ? 0 : 91;
                            }),
            0);
}

TEST(Paths, HomeAndDirectories) {
  ScopedWorkDir dir("");
  std::string home = "unchanged";
  getHomeDir(home);
  EXPECT_EQ(home.back(), '/');
  EXPECT_STREQ(separatorChar(), "/");
  EXPECT_EQ(MakeDir("made"), 0);
  EXPECT_EQ(MakeDir("made"), -1);
  EXPECT_TRUE(DirExists("made"));
  // The mode asked for is 0750 less the bits of the process's umask: a mask of 077 would leave
  // 0700. umask can only be read by setting it, hence the call with 022, which returns the mask
  // MakeDir ran under.
  EXPECT_EQ(fs::status("made").permissions() & fs::perms::all, fs::perms(0750) & ~fs::perms(umask(022)));
  dir.write("file", "x");
  EXPECT_FALSE(DirExists("file"));
  EXPECT_FALSE(DirExists("missing"));
}

// HOME counts only for a user without a password-database entry.
TEST(Paths, HomeDirectoryOfTheEntryWinsOverHome) {
  const passwd* entry = getpwuid(getuid());
  if (entry == nullptr) GTEST_SKIP() << "this user has no password-database entry";
  const std::string expected = std::string(entry->pw_dir) + "/";
  const char* previous = std::getenv("HOME");
  // Copied because setenv may invalidate the pointer getenv returned; afterwards that pointer only
  // tells whether HOME was set.
  const std::string saved = previous != nullptr ? previous : "";
  setenv("HOME", "/nonexistent-home-of-this-test", 1);
  std::string home;
  getHomeDir(home);
  if (previous != nullptr)
    setenv("HOME", saved.c_str(), 1);
  else
    unsetenv("HOME");
  EXPECT_EQ(home, expected);
}

TEST(Paths, CurrentDirectoryLongerThan1024Bytes) {
  ScopedWorkDir dir("");
  std::string deep = dir.path();
  // Six parts of 201 characters add 1206 to the path and take it past 1024, while each name stays
  // under the usual limit of 255.
  for (int i = 0; i < 6; ++i) deep += "/" + std::string(200, static_cast<char>('a' + i));
  fs::create_directories(deep);
  fs::current_path(deep);
  EXPECT_EQ(getCurrentDir(), deep + "/");
}

}  // namespace

// The product as `cmake --install` leaves it: installed once into a temporary
// prefix, then run where neither the build tree nor the source tree can be
// reached (a mount namespace of its own with an empty folder laid over both),
// on simulated devices: the installed manager lists them through the
// installed module, and p11-kit finds that module through the installed
// module file. `make uninstall` then takes an install back.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "devsim_client.h"
#include "function_codes.h"
#include "work_dir.h"
#include "x11_windows.h"
#include "xvfb.h"

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;
using testing_support::readFile;

namespace {

// The build tree's notes of the last install, which `make uninstall` takes
// back, belong to whoever installed from this build: the installs of these
// tests leave them as they found them.
class CKeptInstallNotes : public testing::Environment {
 public:
  void SetUp() override {
    for (const char* name : {"install_manifest.txt", "install_folders.txt", "install_folders.pending"}) {
      const fs::path note = fs::path(VEXOR_BUILD_DIR) / name;
      m_notes.push_back({note, fs::exists(note), readFile(note.string())});
    }
  }
  void TearDown() override {
    for (const CNote& note : m_notes) {
      std::error_code ignored;
      if (note.bExisted)
        std::ofstream(note.path, std::ios::binary) << note.content;
      else
        fs::remove(note.path, ignored);
    }
  }

 private:
  struct CNote {
    fs::path path;
    bool bExisted;
    std::string content;
  };
  std::vector<CNote> m_notes;
};
testing::Environment* const keptInstallNotes = testing::AddGlobalTestEnvironment(new CKeptInstallNotes);

const char* const kTitle = "Calderix Device Manager V3.2";
const char* const kAppName = "Calderix Device Manager";
const std::vector<std::string> kSerials{"DE5100000001", "DE5100000002"};

bool IsUnder(const fs::path& path, const std::string& tree) {
  const std::string text = path.lexically_normal().string();
  return text == tree || text.rfind(tree + "/", 0) == 0;
}

// Starts a program (the environment given added to this process's) with its
// standard output and error on the file descriptor given.
pid_t Spawn(const std::vector<std::string>& command, const std::vector<std::string>& environment, int output) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  for (const std::string& entry : environment) putenv(const_cast<char*>(entry.c_str()));
  dup2(output, STDOUT_FILENO);
  dup2(output, STDERR_FILENO);
  std::vector<char*> argv;
  for (const std::string& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  _exit(127);
}

int ExitStatus(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

struct CRun {
  int status;          // the exit status
  std::string output;  // standard output and error
};

CRun RunProgram(const std::vector<std::string>& command, const std::vector<std::string>& environment = {}) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return {-1, "pipe failed"};
  const pid_t pid = Spawn(command, environment, pipeEnds[1]);
  close(pipeEnds[1]);
  std::string output;
  char buffer[4096];
  for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) output.append(buffer, n);
  close(pipeEnds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return {ExitStatus(status), output};
}

// The installation that the tests share, removed when the program ends. The
// test rig's files that the runs need (the hidapi stand-in and the leak
// suppressions) are copied beside it, since the trees they come from are out
// of reach there.
struct CInstallation {
  CInstallation() {
    char pattern[] = "/tmp/vexor-install-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    root = pattern;
    prefix = root / "prefix";
    library = prefix / VEXOR_INSTALL_LIBDIR;
    resources = prefix / "share" / kAppName;
    for (CInstall& run : installs) {
      run.result = RunProgram({CMAKE_COMMAND, "--install", VEXOR_BUILD_DIR, "--prefix", prefix.string()});
      run.manifest = readFile(std::string(VEXOR_BUILD_DIR) + "/install_manifest.txt");
    }
    fs::create_directories(root / "rig");
    fs::create_directories(empty = root / "empty");
    fs::copy_file(HIDSIM_LIBRARY, hidsim = root / "rig" / "libhidsim.so");
    fs::copy_file(LSAN_SUPPRESSIONS, suppressions = root / "rig" / "lsan.supp");
  }
  ~CInstallation() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  // Runs a program with an empty folder laid over the build and source trees,
  // in a mount namespace of its own, as root of a user namespace of its own
  // (no privilege needed). The deeper tree is covered first, should one hold
  // the other.
  std::vector<std::string> OutOfReach(const std::vector<std::string>& command) const {
    std::vector<std::string> trees{VEXOR_BUILD_DIR, VEXOR_SOURCE_DIR};
    std::sort(trees.begin(), trees.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    const std::string cover = "mount --bind \"$0\" \"$1\" && mount --bind \"$0\" \"$2\" && shift 2 && exec \"$@\"";
    std::vector<std::string> line{"unshare", "--map-root-user", "--mount", "sh", "-c", cover, empty.string()};
    line.insert(line.end(), trees.begin(), trees.end());
    line.insert(line.end(), command.begin(), command.end());
    return line;
  }
  // A program run with the hidapi stand-in preloaded (and the sanitizer
  // runtime that an instrumented stand-in and module need in a program we did
  // not build), so that the module it loads finds the simulated devices.
  std::vector<std::string> OnSimulatedDevices(std::vector<std::string> command) const {
    command.insert(command.begin(), {"env", "LD_PRELOAD=" + std::string(ASAN_RUNTIME) + " " + hidsim.string()});
    return command;
  }

  struct CInstall {
    CRun result;
    std::string manifest;  // what cmake says it installed
  };

  fs::path root, prefix, library, resources, empty, hidsim, suppressions;
  // Installed twice into the same prefix, as after a rebuild: the second
  // install finds everything in place and must still list all of it.
  CInstall installs[2];
  const CRun& install = installs[0].result;
};

const CInstallation& Installed() {
  static const CInstallation installation;
  return installation;
}

#define ASSERT_INSTALLED() ASSERT_EQ(Installed().install.status, 0) << Installed().install.output

std::set<std::string> FilesUnder(const fs::path& root) {
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (!entry.is_directory() || entry.is_symlink()) files.insert(entry.path().lexically_relative(root).string());
  return files;
}

// Two simulated devices in the demo's framing.
devsim::SimulatorOptions TwoDevices() {
  devsim::SimulatorOptions options;
  for (const std::string& serial : kSerials) {
    devsim::DeviceSpec device;
    device.serial = serial;
    device.framing = "u2fhid";
    options.devices.push_back(device);
  }
  return options;
}

std::string ScreenshotPath(const std::string& label) {
  const char* dir = std::getenv("VEXOR_SCREENSHOT_DIR");
  const fs::path folder = dir && *dir ? dir : SCREENSHOT_DIR;
  fs::create_directories(folder);
  const auto* test = testing::UnitTest::GetInstance()->current_test_info();
  return (folder / (std::string(test->test_suite_name()) + "." + test->name() + "-01-" + label + ".png")).string();
}

TEST(Installation, PutsTheModuleHeaderProgramAndResourcesUnderThePrefixOnly) {
  ASSERT_INSTALLED();
  const CInstallation& installed = Installed();
  const fs::path library = installed.library.lexically_relative(installed.prefix);
  const std::string resources = std::string("share/") + kAppName + "/";
  std::set<std::string> expected{(library / "libvexor.so").string(),
                                 (library / "libvexor.so.2").string(),
                                 (library / "libvexor.so.2.10.0").string(),
                                 "include/vexor_vendor.h",
                                 "bin/vexor-manager",
                                 "share/p11-kit/modules/vexor.module"};
  for (const char* name : {"logo.png", "sync.png", "cogs.png", "certificate.png", "key.png", "private-key.png",
                           "Copyright.txt", "libvexor.so", "pkcs11.so", "ca-certificates.crt"})
    expected.insert(resources + name);
  EXPECT_EQ(FilesUnder(installed.prefix), expected);

  // Each install's manifest lists every file once, so that removing what it
  // lists removes all.
  std::multiset<std::string> installedPaths;
  for (const std::string& file : expected) installedPaths.insert((installed.prefix / file).string());
  const char* const order[] = {"first", "second"};
  for (size_t i = 0; i < std::size(installed.installs); ++i) {
    const CInstallation::CInstall& run = installed.installs[i];
    EXPECT_EQ(run.result.status, 0) << run.result.output;
    std::istringstream manifest(run.manifest);
    std::multiset<std::string> listed;
    for (std::string line; std::getline(manifest, line);) listed.insert(line);
    EXPECT_EQ(listed, installedPaths) << "the " << order[i] << " install's manifest";
  }

  // The library as Debian installs one.
  EXPECT_EQ(fs::read_symlink(installed.library / "libvexor.so"), "libvexor.so.2");
  EXPECT_EQ(fs::read_symlink(installed.library / "libvexor.so.2"), "libvexor.so.2.10.0");
  EXPECT_THAT(RunProgram({"readelf", "-d", (installed.library / "libvexor.so.2.10.0").string()}).output,
              HasSubstr("Library soname: [libvexor.so.2]"));
  EXPECT_EQ(readFile((installed.prefix / "share/p11-kit/modules/vexor.module").string()),
            "module: " + (installed.library / "libvexor.so.2").string() + "\n");

  // The resources' links lead to installed files: the installed module, the
  // system's engine and CA bundle, as the build tree's links do.
  EXPECT_EQ(fs::canonical(installed.resources / "libvexor.so"), fs::canonical(installed.library / "libvexor.so.2"));
  for (const char* link : {"pkcs11.so", "ca-certificates.crt"}) {
    const fs::path target = fs::read_symlink(installed.resources / link);
    EXPECT_EQ(target, fs::read_symlink(fs::path(VEXOR_BUILD_RESOURCES_DIR) / link));
    EXPECT_TRUE(target.is_absolute() && fs::exists(target)) << target;
    EXPECT_FALSE(IsUnder(target, VEXOR_BUILD_DIR) || IsUnder(target, VEXOR_SOURCE_DIR)) << target;
  }
  for (const fs::path& program : {installed.prefix / "bin/vexor-manager", installed.library / "libvexor.so.2"})
    EXPECT_THAT(RunProgram({"readelf", "-d", program.string()}).output, Not(testing::ContainsRegex("R(UN)?PATH")))
        << program << " keeps a library search path";
}

// The installed manager, started as a user starts it, finds its resources
// and the module beside its program and lists both devices.
TEST(InstalledManager, ListsTheSimulatedDevicesThroughTheInstalledModule) {
  ASSERT_INSTALLED();
  const CInstallation& installed = Installed();
  gui_testing::CXvfb display;
  devsim::Simulator simulator(TwoDevices());
  testing_support::ScopedWorkDir work;  // the manager's working directory, its module configuration in it
  const fs::path home = work.file("home");
  const std::string data = "home/." + std::string(kAppName);  // the manager's data folder
  // No update check: there is no update server.
  fs::create_directories(work.file(data));
  work.write(data + "/vexor_manager.json",
             R"({"lastCheck":"2099-01-01T00:00:00","pkcs11_lib":null,"updatechk":false})");

  gui_testing::CX11Windows windows;
  const int quiet = open("/dev/null", O_WRONLY);
  const pid_t manager =
      Spawn(installed.OutOfReach(installed.OnSimulatedDevices({(installed.prefix / "bin/vexor-manager").string()})),
            {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / ".config").string(), "LANG=C.UTF-8",
             "NO_AT_BRIDGE=1", "GSETTINGS_BACKEND=memory",
             "DBUS_SESSION_BUS_ADDRESS=disabled:", "LSAN_OPTIONS=suppressions=" + installed.suppressions.string()},
            quiet);
  close(quiet);
  const unsigned long window = windows.WaitForMapped(kTitle, 60000);
  if (window == 0) {
    kill(manager, SIGKILL);
    waitpid(manager, nullptr, 0);
    FAIL() << "the installed manager's main window did not open";
  }
  // For a person to look at: the window with the first device's page, once
  // it is painted (more than one colour).
  RunProgram({"sh", "-c",
              "for _ in $(seq 100); do xwd -silent -id \"$0\" | xwdtopnm >\"$1.ppm\" 2>/dev/null;"
              " [ \"$(ppmhist -noheader \"$1.ppm\" | wc -l)\" -gt 1 ] && break; sleep 0.1; done;"
              " pnmtopng \"$1.ppm\" >\"$1\"; rm -f \"$1.ppm\"",
              std::to_string(window), ScreenshotPath("main-window")});

  const std::string maps = readFile("/proc/" + std::to_string(manager) + "/maps");
  EXPECT_THAT(maps, HasSubstr((installed.library / "libvexor.so.2.10.0").string()));
  EXPECT_THAT(maps, Not(HasSubstr(VEXOR_BUILD_DIR)));
  EXPECT_THAT(maps, Not(HasSubstr(VEXOR_SOURCE_DIR)));
  for (const std::string& serial : kSerials) {
    std::vector<uint32_t> functions;
    for (const devsim::Message& request : simulator.requests(serial)) functions.push_back(request.function());
    EXPECT_THAT(functions, testing::Contains(devsim::FN_GET_TOKEN_INFO)) << serial << " was not listed";
  }

  windows.Close(window);
  int status = 0;
  waitpid(manager, &status, 0);
  EXPECT_EQ(ExitStatus(status), 0);
  std::string log;
  for (const auto& entry : fs::directory_iterator(work.file(data)))
    if (entry.path().extension() == ".log") log += readFile(entry.path().string());
  EXPECT_THAT(log, HasSubstr("Loading module at " + (installed.resources / "libvexor.so").string() + "\n"));
}

// p11-kit, given the installed module file as a user's module configuration,
// loads the installed module and lists the devices as its tokens. p11-kit
// reads no user configuration as root, so it runs as another user of a user
// namespace of its own.
TEST(InstalledModuleFile, LetsP11KitListTheSimulatedDevices) {
  ASSERT_INSTALLED();
  const CInstallation& installed = Installed();
  devsim::Simulator simulator(TwoDevices());
  testing_support::ScopedWorkDir work;
  const fs::path config = fs::path(work.path()) / "config";
  // Only the user's modules, so that the system's play no part.
  fs::create_directories(config / "pkcs11/modules");
  work.write("config/pkcs11/pkcs11.conf", "user-config: only\n");
  fs::create_symlink(installed.prefix / "share/p11-kit/modules/vexor.module", config / "pkcs11/modules/vexor.module");

  std::vector<std::string> environment{"HOME=" + work.path(), "XDG_CONFIG_HOME=" + config.string()};
  if (SANITIZED) environment.push_back("ASAN_OPTIONS=detect_leaks=0");  // p11-kit's leaks are not ours
  std::vector<std::string> command{"unshare", "--user", "--map-user=1000", "--map-group=1000"};
  for (const std::string& part : installed.OnSimulatedDevices({"p11-kit", "list-modules"})) command.push_back(part);
  const CRun listing = RunProgram(installed.OutOfReach(command), environment);
  EXPECT_EQ(listing.status, 0) << listing.output;
  EXPECT_THAT(listing.output, HasSubstr("vexor: " + (installed.library / "libvexor.so.2").string() + "\n"));
  for (const std::string& serial : kSerials)
    EXPECT_THAT(listing.output, HasSubstr("serial-number: " + serial + "\n")) << listing.output;
}

// A temporary folder of its own for an install that a test takes back.
struct CScratch {
  CScratch() {
    char pattern[] = "/tmp/vexor-uninstall-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    root = pattern;
  }
  ~CScratch() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  fs::path root;
};

// Everything under a folder, folders too.
std::set<std::string> EntriesUnder(const fs::path& root) {
  std::set<std::string> entries;
  if (!fs::exists(root)) return entries;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    entries.insert(entry.path().lexically_relative(root).string());
  return entries;
}

CRun Install(const fs::path& prefix, const std::vector<std::string>& environment = {}) {
  return RunProgram({CMAKE_COMMAND, "--install", VEXOR_BUILD_DIR, "--prefix", prefix.string()}, environment);
}

// The README's command, `make uninstall` in the source tree for this build,
// as a make of its own (not a child of the make that may run these tests).
CRun MakeUninstall(const std::vector<std::string>& environment) {
  return RunProgram({"env", "-u", "MAKEFLAGS", "-u", "MFLAGS", "-u", "MAKELEVEL", "make", "-C", VEXOR_SOURCE_DIR,
                     "uninstall", std::string("BUILD_DIR=") + VEXOR_BUILD_DIR},
                    environment);
}

// Two installs into a prefix that was not there, as after a rebuild, then
// `make uninstall`: the prefix is gone with all it held. The links to the
// module file that a user made by hand (absolute and relative) are named for
// the user to remove, and left; a link to another module file is not named.
TEST(Uninstall, LeavesNothingOfTwoInstallsAndNamesTheLinksToTheModuleFile) {
  CScratch scratch;
  const fs::path prefix = scratch.root / "prefix";
  for (int i = 0; i < 2; ++i) {
    const CRun install = Install(prefix);
    ASSERT_EQ(install.status, 0) << install.output;
  }
  const fs::path modules = scratch.root / "config/pkcs11/modules";
  fs::create_directories(modules);
  fs::create_directories(scratch.root / "home");
  const fs::path moduleFile = prefix / "share/p11-kit/modules/vexor.module";
  ASSERT_TRUE(fs::is_regular_file(moduleFile));
  fs::create_symlink(moduleFile, modules / "vexor.module");
  fs::create_symlink(fs::relative(moduleFile, modules), modules / "mine.module");
  fs::create_symlink("/usr/share/p11-kit/modules/p11-kit-trust.module", modules / "trust.module");

  const CRun uninstall = MakeUninstall({"HOME=" + (scratch.root / "home").string(),
                                        "XDG_CONFIG_HOME=" + (scratch.root / "config").string()});
  ASSERT_EQ(uninstall.status, 0) << uninstall.output;
  EXPECT_FALSE(fs::exists(prefix)) << testing::PrintToString(EntriesUnder(prefix)) << "\n" << uninstall.output;
  for (const char* link : {"vexor.module", "mine.module"}) {
    EXPECT_THAT(uninstall.output, HasSubstr("rm '" + (modules / link).string() + "'\n"));
    EXPECT_TRUE(fs::is_symlink(modules / link)) << link << " is the user's to remove";
  }
  EXPECT_THAT(uninstall.output, Not(HasSubstr("trust.module")));

  // Once more: nothing is there to remove, and nothing fails.
  const CRun again = MakeUninstall({"HOME=" + (scratch.root / "home").string()});
  EXPECT_EQ(again.status, 0) << again.output;
  EXPECT_THAT(again.output, HasSubstr("Not installed: " + moduleFile.string()));
}

// Folders that were there before the install stay, empty or not, and so do
// the files the install did not put there; the other form of the command.
TEST(Uninstall, KeepsTheFoldersAndFilesThatWereThereBefore) {
  CScratch scratch;
  const fs::path prefix = scratch.root / "prefix";
  fs::create_directories(prefix / "include");
  fs::create_directories(prefix / "share/p11-kit/modules");
  std::ofstream(prefix / "share/p11-kit/modules/other.module") << "module: other.so\n";
  const CRun install = Install(prefix);
  ASSERT_EQ(install.status, 0) << install.output;
  ASSERT_TRUE(fs::exists(prefix / "include/vexor_vendor.h"));

  const CRun uninstall = RunProgram({CMAKE_COMMAND, "--build", VEXOR_BUILD_DIR, "--target", "uninstall"},
                                    {"HOME=" + scratch.root.string()});
  ASSERT_EQ(uninstall.status, 0) << uninstall.output;
  EXPECT_EQ(EntriesUnder(prefix), (std::set<std::string>{"include", "share", "share/p11-kit", "share/p11-kit/modules",
                                                         "share/p11-kit/modules/other.module"}))
      << uninstall.output;
}

// An install that fails midway (a file stands where it makes a folder)
// leaves the notes of the install before it, which `make uninstall` then
// takes back whole, folders too; what the failed one put in place is in no
// manifest and stays, and the output says so. The next install into that
// place, once it can finish, counts the folders the failed one made as its
// own: they go with it.
TEST(Uninstall, TakesBackTheInstallBeforeOneThatFailedMidway) {
  CScratch scratch;
  const fs::path first = scratch.root / "first", second = scratch.root / "second";
  const CRun install = Install(first);
  ASSERT_EQ(install.status, 0) << install.output;
  fs::create_directories(second);
  std::ofstream(second / "bin") << "in the way\n";
  const CRun failed = Install(second);
  ASSERT_NE(failed.status, 0) << failed.output;
  const std::set<std::string> partial = EntriesUnder(second);
  ASSERT_TRUE(partial.count("include/vexor_vendor.h")) << "failed before it put anything in place: " << failed.output;

  const CRun uninstall = MakeUninstall({"HOME=" + scratch.root.string()});
  ASSERT_EQ(uninstall.status, 0) << uninstall.output;
  EXPECT_FALSE(fs::exists(first)) << testing::PrintToString(EntriesUnder(first)) << "\n" << uninstall.output;
  EXPECT_EQ(EntriesUnder(second), partial) << uninstall.output;
  EXPECT_THAT(uninstall.output, HasSubstr("did not finish"));

  fs::remove(second / "bin");
  const CRun finished = Install(second);
  ASSERT_EQ(finished.status, 0) << finished.output;
  const CRun again = MakeUninstall({"HOME=" + scratch.root.string()});
  ASSERT_EQ(again.status, 0) << again.output;
  EXPECT_EQ(EntriesUnder(second), std::set<std::string>{}) << again.output;
  EXPECT_THAT(again.output, Not(HasSubstr("did not finish")));
}

// A staged install (DESTDIR) is taken back under the same DESTDIR only:
// without it the listed paths name other files, and nothing is removed.
TEST(Uninstall, TakesBackAStagedInstallUnderItsDestdirOnly) {
  CScratch scratch;
  const fs::path stage = scratch.root / "stage", prefix = scratch.root / "usr";
  const std::string destdir = "DESTDIR=" + stage.string();
  const CRun install = Install(prefix, {destdir});
  ASSERT_EQ(install.status, 0) << install.output;
  const std::set<std::string> staged = EntriesUnder(stage);
  fs::create_directories(prefix / "bin");
  std::ofstream(prefix / "bin/vexor-manager") << "not the staged one\n";

  const CRun unstaged = MakeUninstall({"HOME=" + scratch.root.string()});
  EXPECT_NE(unstaged.status, 0) << unstaged.output;
  EXPECT_THAT(unstaged.output, HasSubstr(destdir));
  EXPECT_EQ(EntriesUnder(stage), staged) << "removed without its DESTDIR";
  EXPECT_TRUE(fs::exists(prefix / "bin/vexor-manager"));

  const CRun uninstall = MakeUninstall({"HOME=" + scratch.root.string(), destdir});
  ASSERT_EQ(uninstall.status, 0) << uninstall.output;
  EXPECT_FALSE(fs::exists(stage)) << uninstall.output;
  EXPECT_TRUE(fs::exists(prefix / "bin/vexor-manager"));
}

}  // namespace

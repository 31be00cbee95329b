// The module log's file is the module's own: a program that logs through the
// module and then starts another (a shell, a helper it execs) does not hand
// the file to it, while the module goes on logging.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "devices.h"
#include "p11.h"
#include "work_dir.h"

extern char** environ;

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// The files that a process's descriptors name (/proc/<pid>/fd), as the
// process itself reads them.
std::set<std::string> openFiles(const std::string& process) {
  std::set<std::string> files;
  for (const auto& entry : fs::directory_iterator("/proc/" + process + "/fd")) {
    std::error_code unreadable;  // the descriptor of the listing itself, gone
    const fs::path target = fs::read_symlink(entry.path(), unreadable);
    if (!unreadable) files.insert(target.string());
  }
  return files;
}

// What a shell started by this process lists of its own open files, one a
// line.
std::string filesOfAStartedProgram() {
  int pipeEnds[2];
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) return "pipe failed";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  const char* script = "for f in /proc/$$/fd/*; do readlink \"$f\"; done";
  char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(script), nullptr};
  pid_t child = 0;
  const int spawned = posix_spawn(&child, "/bin/sh", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeEnds[1]);
  std::string listing;
  char buffer[4096];
  for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) listing.append(buffer, n);
  close(pipeEnds[0]);
  if (spawned != 0) return "posix_spawn failed";
  int status = 0;
  waitpid(child, &status, 0);
  return listing;
}

TEST(LogFile, StaysWithTheModuleWhenTheProgramStartsAnother) {
  devsim::Simulator sim(devices({device("000000000001")}));
  ScopedWorkDir dir(R"({"logging": {"loglevel": 10, "logfile": "module.log"}})");
  Initialized init;
  ASSERT_EQ(init.rv(), CKR_OK);
  const std::string log = fs::canonical(dir.file("module.log")).string();
  ASSERT_EQ(openFiles("self").count(log), 1u) << "the module keeps its log open";

  const std::string listing = filesOfAStartedProgram();
  EXPECT_NE(listing.find("pipe:["), std::string::npos) << "the shell lists its own files: " << listing;
  EXPECT_EQ(listing.find(log), std::string::npos) << listing;

  // Still the module's: the next call's line lands in it.
  CK_ULONG count = 0;
  ASSERT_EQ(C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
  const std::string written = dir.read("module.log");
  EXPECT_NE(written.rfind(" TRACE : C_GetSlotList\n"), std::string::npos) << written;
}

}  // namespace

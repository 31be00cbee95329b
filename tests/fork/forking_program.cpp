// A program that forks as prefork servers do: it loads the module (argv[1])
// as PKCS#11 applications do, logs in as the user (PIN argv[2]) in a
// read-write session and forks a child, which is a new application. It says
// where it is on standard output, one line each, and waits for a line on
// standard input at each step, so that the test can act on the device in
// between. While the child runs, the parent only waits for it, so that the
// test's lines reach the child.
//
//   argv[3]: "idle"; "busy": a thread of the parent is in an exchange
//            (C_GenerateRandom, which the test holds up on the device) when
//            the parent forks; "bare": idle, forked by _Fork, which runs no
//            fork handlers (the child's first calls are then only
//            C_CloseAllSessions and C_Finalize: the others would use what
//            the parent's C_Initialize made).
//   argv[4]: what the child does after its first calls: "finalize" (its own
//            C_Initialize, a session of its own, C_CloseAllSessions,
//            C_Finalize, exit), "exit" (the same without the last two: its
//            end closes its session), "never" (exit without C_Initialize),
//            "unload" (unloads the module file without C_Initialize, then
//            exits).
//
// Lines:
//   parent: "ready <session>", wait; busy: "started", wait; then it forks.
//   child:  "child-before <in call at fork> <rv>..." of C_GetSlotList,
//           C_GetSessionInfo of the parent's session, C_OpenSession,
//           C_CloseAllSessions and C_Finalize before its own C_Initialize
//           ("-" for a call not made);
//           wait; "child-after <rv>..." of C_Initialize, C_GetSessionInfo of
//           the parent's session, C_OpenSession, C_GenerateRandom in its own
//           session, C_CloseAllSessions, C_Finalize ("-" for a call not
//           made), then its own session handle; it exits.
//   parent: "parent <child's exit status> <C_GetSessionInfo rv> <state>
//           <private objects found> <C_GenerateRandom rv> <busy thread's rv>",
//           wait, C_Finalize, "finalized <rv>", wait, return from main.
#include <dlfcn.h>
#include <p11-kit/pkcs11.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

namespace {

CK_FUNCTION_LIST* g_p11 = nullptr;

std::string hex(CK_RV rv) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%lx", rv);
  return text;
}

[[noreturn]] void fail(const char* step, CK_RV rv) {
  std::printf("failed %s %s\n", step, hex(rv).c_str());
  std::fflush(stdout);
  std::exit(2);
}

void check(const char* step, CK_RV rv) {
  if (rv != CKR_OK) fail(step, rv);
}

void say(const std::string& line) { std::cout << line << std::endl; }

void awaitLine() {
  std::string line;
  std::getline(std::cin, line);
}

CK_RV initialize() {
  CK_C_INITIALIZE_ARGS args{};
  args.flags = CKF_OS_LOCKING_OK;
  return g_p11->C_Initialize(&args);
}

std::string privateObjects(CK_SESSION_HANDLE session) {
  CK_BBOOL yes = CK_TRUE;
  CK_ATTRIBUTE tmpl[] = {{CKA_PRIVATE, &yes, sizeof yes}};
  if (g_p11->C_FindObjectsInit(session, tmpl, 1) != CKR_OK) return "-";
  CK_OBJECT_HANDLE found[16];
  CK_ULONG count = 0;
  const CK_RV rv = g_p11->C_FindObjects(session, found, 16, &count);
  g_p11->C_FindObjectsFinal(session);
  return rv == CKR_OK ? std::to_string(count) : "-";
}

// The child: a new application in a process that inherited the parent's
// module.
[[noreturn]] void runChild(void* module, CK_SESSION_HANDLE parentSession, bool inCallAtFork, bool handlersRan,
                           const std::string& plan) {
  // A child left hanging must not outlive the program the test drives.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  CK_ULONG count = 0;
  CK_SESSION_INFO info{};
  CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
  std::string line = std::string("child-before ") + (inCallAtFork ? "1" : "0");
  if (handlersRan) {
    line += " " + hex(g_p11->C_GetSlotList(CK_FALSE, nullptr, &count));
    line += " " + hex(g_p11->C_GetSessionInfo(parentSession, &info));
    line += " " + hex(g_p11->C_OpenSession(0, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session));
  } else {
    line += " - - -";
  }
  line += " " + hex(g_p11->C_CloseAllSessions(0));
  line += " " + hex(g_p11->C_Finalize(nullptr));
  say(line);
  awaitLine();
  if (plan == "unload") dlclose(module);
  if (plan == "never" || plan == "unload") {
    say("child-after - - - - - - 0");
    std::exit(0);
  }

  line = "child-after " + hex(initialize());
  line += " " + hex(g_p11->C_GetSessionInfo(parentSession, &info));
  session = CK_INVALID_HANDLE;
  line += " " + hex(g_p11->C_OpenSession(0, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session));
  CK_BYTE random[16];
  line += " " + hex(g_p11->C_GenerateRandom(session, random, sizeof random));
  if (plan == "finalize") {
    line += " " + hex(g_p11->C_CloseAllSessions(0));
    line += " " + hex(g_p11->C_Finalize(nullptr));
  } else {
    line += " - -";
  }
  say(line + " " + std::to_string(session));
  std::exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s MODULE USER-PIN idle|busy|bare finalize|exit|never|unload\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[3];
  const std::string plan = argv[4];
  void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    std::printf("failed dlopen %s\n", dlerror());
    return 2;
  }
  auto getList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(module, "C_GetFunctionList"));
  if (getList == nullptr) fail("dlsym", CKR_GENERAL_ERROR);
  check("C_GetFunctionList", getList(&g_p11));
  check("C_Initialize", initialize());
  CK_SESSION_HANDLE session;
  check("C_OpenSession", g_p11->C_OpenSession(0, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session));
  check("C_Login", g_p11->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(argv[2]), std::strlen(argv[2])));
  say("ready " + std::to_string(session));
  awaitLine();

  std::atomic<bool> threadDone{false};
  CK_RV threadRv = CKR_OK;
  std::thread busy;
  if (mode == "busy") {
    busy = std::thread([&] {
      CK_BYTE random[16];
      threadRv = g_p11->C_GenerateRandom(session, random, sizeof random);
      threadDone = true;
    });
    say("started");
    awaitLine();
  } else if (mode != "idle" && mode != "bare") {
    fail("mode", CKR_ARGUMENTS_BAD);
  }

  std::fflush(stdout);
  const bool handlers = mode != "bare";
  const pid_t child = handlers ? fork() : _Fork();
  if (child < 0) fail("fork", CKR_GENERAL_ERROR);
  if (child == 0) runChild(module, session, mode == "busy" && !threadDone.load(), handlers, plan);

  int status = 0;
  if (waitpid(child, &status, 0) != child) fail("waitpid", CKR_GENERAL_ERROR);
  const int childStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (busy.joinable()) busy.join();
  CK_SESSION_INFO info{};
  const CK_RV infoRv = g_p11->C_GetSessionInfo(session, &info);
  const std::string found = privateObjects(session);
  CK_BYTE random[16];
  const CK_RV randomRv = g_p11->C_GenerateRandom(session, random, sizeof random);
  say("parent " + std::to_string(childStatus) + " " + hex(infoRv) + " " + std::to_string(info.state) + " " + found +
      " " + hex(randomRv) + " " + hex(threadRv));
  awaitLine();
  say("finalized " + hex(g_p11->C_Finalize(nullptr)));
  awaitLine();
  return 0;
}

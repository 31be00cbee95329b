// Another program on the device: it loads the module (argv[1]) as PKCS#11
// applications do, logs in as the user (PIN argv[3]) in a read-write
// session and then ends in the way argv[2] names, never calling C_Finalize.
// It says where it is on standard output, one line each, and waits for a
// line on standard input at each step, so that the test can act on the
// device in between:
//
//   return  "ready <session>", wait, return from main.
//   unload  "ready <session>", wait, unload the module file, "unloaded",
//           wait, return from main.
//   thread  "ready <session>", wait, start a thread whose C_GenerateRandom
//           the test holds up on the device, "started", wait, return from
//           main while that thread is still in its call.
//   fork    fork a child that ends with exit(); then "forked <state>
//           <private objects found> <C_GenerateRandom result>" of this
//           process's session, wait, return from main.
#include <dlfcn.h>
#include <p11-kit/pkcs11.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

namespace {

CK_FUNCTION_LIST* g_p11 = nullptr;

[[noreturn]] void fail(const char* step, CK_RV rv) {
  std::printf("failed %s 0x%lx\n", step, rv);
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

CK_ULONG privateObjects(CK_SESSION_HANDLE session) {
  CK_BBOOL yes = CK_TRUE;
  CK_ATTRIBUTE tmpl[] = {{CKA_PRIVATE, &yes, sizeof yes}};
  check("C_FindObjectsInit", g_p11->C_FindObjectsInit(session, tmpl, 1));
  CK_OBJECT_HANDLE found[16];
  CK_ULONG count = 0;
  check("C_FindObjects", g_p11->C_FindObjects(session, found, 16, &count));
  check("C_FindObjectsFinal", g_p11->C_FindObjectsFinal(session));
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s MODULE return|unload|thread|fork USER-PIN\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[2];
  void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    std::printf("failed dlopen %s\n", dlerror());
    return 2;
  }
  auto getList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(module, "C_GetFunctionList"));
  if (getList == nullptr) fail("dlsym", CKR_GENERAL_ERROR);
  check("C_GetFunctionList", getList(&g_p11));
  CK_C_INITIALIZE_ARGS args{};
  args.flags = CKF_OS_LOCKING_OK;
  check("C_Initialize", g_p11->C_Initialize(&args));
  CK_SESSION_HANDLE session;
  check("C_OpenSession", g_p11->C_OpenSession(0, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session));
  check("C_Login", g_p11->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(argv[3]), std::strlen(argv[3])));

  if (mode == "fork") {
    std::fflush(stdout);
    const pid_t child = fork();
    if (child < 0) fail("fork", CKR_GENERAL_ERROR);
    if (child == 0) std::exit(0);
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      fail("child", CKR_GENERAL_ERROR);
    CK_SESSION_INFO info{};
    check("C_GetSessionInfo", g_p11->C_GetSessionInfo(session, &info));
    CK_BYTE random[16];
    const CK_RV randomRv = g_p11->C_GenerateRandom(session, random, sizeof random);
    say("forked " + std::to_string(info.state) + " " + std::to_string(privateObjects(session)) + " " +
        std::to_string(randomRv));
    awaitLine();
    return 0;
  }

  say("ready " + std::to_string(session));
  awaitLine();
  if (mode == "unload") {
    dlclose(module);
    say("unloaded");
    awaitLine();
  } else if (mode == "thread") {
    std::thread([session] {
      CK_BYTE random[16];
      g_p11->C_GenerateRandom(session, random, sizeof random);
    }).detach();
    say("started");
    awaitLine();
  } else if (mode != "return") {
    fail("mode", CKR_ARGUMENTS_BAD);
  }
  return 0;
}

// vexor_deadlines: how long past its time-out a call ends when the device
// fails it, the figure the tests only bound loosely (on a busy machine a
// call may end late by whatever the machine takes). For each framing, in a
// process of its own (the module reads its time-outs once per process), the
// three framings at once:
//   silent    C_GetTokenInfo, the device never answers (the exchange time-out)
//   dripping  C_GetAttributeValue of 1000 bytes, the answer one report, frame
//             or 16 bytes at a time, each well within the time-out
//   key pair  C_GenerateKeyPair, the device never answers (the key time-out)
// The exchange time-out is the module's normal one, since it bounds the
// set-up of every call as well (connect, handshake, login, object): a
// shorter one failed that set-up on a busy machine. Only key pairs wait the
// short key time-out, and no set-up makes one. Prints the median and the
// largest overshoot of --runs=N calls (default 5) per case; a call that
// answered otherwise is reported, and only a set-up that fails under the
// normal time-out ends the run with an error.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "exchange_timeout.h"
#include "framed_simulator.h"
#include "p11.h"

namespace {

using testing_support::Framing;

constexpr int kTimeoutMs = testing_support::kExchangeTimeoutMs;
constexpr int kKeyTimeoutMs = 500;
constexpr uint32_t kGenerateKeyPair = 15;
constexpr size_t kValueSize = 1000;

using Clock = std::chrono::steady_clock;

double millisecondsOf(const std::function<CK_RV()>& call, CK_RV& rv) {
  const auto start = Clock::now();
  rv = call();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

CK_OBJECT_HANDLE dataObject(CK_SESSION_HANDLE session) {
  CK_OBJECT_CLASS dataClass = CKO_DATA;
  CK_BBOOL no = CK_FALSE;
  std::vector<uint8_t> value(kValueSize, 0x3C);
  CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &dataClass, sizeof dataClass},
                         {CKA_TOKEN, &no, sizeof no},
                         {CKA_VALUE, value.data(), value.size()}};
  CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
  if (C_CreateObject(session, tmpl, 3, &object) != CKR_OK) return CK_INVALID_HANDLE;
  return object;
}

CK_RV readValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object) {
  std::vector<uint8_t> value(kValueSize + 16);
  CK_ATTRIBUTE entry{CKA_VALUE, value.data(), value.size()};
  return C_GetAttributeValue(session, object, &entry, 1);
}

CK_RV generateKeyPair(CK_SESSION_HANDLE session) {
  CK_MECHANISM mechanism{CKM_EC_KEY_PAIR_GEN, nullptr, 0};
  CK_BYTE p256[] = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
  CK_BBOOL yes = CK_TRUE;
  CK_ATTRIBUTE publicTemplate[] = {{CKA_EC_PARAMS, p256, sizeof p256}};
  CK_ATTRIBUTE privateTemplate[] = {{CKA_SIGN, &yes, 1}};
  CK_OBJECT_HANDLE publicKey, privateKey;
  return C_GenerateKeyPair(session, &mechanism, publicTemplate, 1, privateTemplate, 1, &publicKey, &privateKey);
}

void report(const char* framing, const char* name, std::vector<double> overshoots, int failures) {
  std::sort(overshoots.begin(), overshoots.end());
  if (overshoots.empty()) {
    std::printf("  %-10s %-9s no run\n", framing, name);
    return;
  }
  std::printf("  %-10s %-9s median %7.1f ms  largest %7.1f ms%s\n", framing, name, overshoots[overshoots.size() / 2],
              overshoots.back(), failures > 0 ? "  (some calls answered otherwise: see above)" : "");
}

// A logged-in session with the data object, made afresh for every call: a
// failed exchange may cost the session (a daemon ends a connection's
// sessions with it).
struct Fixture {
  CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
  CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;

  bool open(const std::string& pin) {
    if (C_OpenSession(0, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session) != CKR_OK) return false;
    std::string copy = pin;
    const CK_RV rv = C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(copy.data()), copy.size());
    if (rv != CKR_OK && rv != CKR_USER_ALREADY_LOGGED_IN) return false;
    object = dataObject(session);
    return object != CK_INVALID_HANDLE;
  }
  void close() { C_CloseSession(session); }
};

// One framing: all cases, in this (child) process.
int measure(Framing framing, int runs) {
  const nlohmann::json config = {{"logging", {{"enabled", false}}}, {"timeout", kTimeoutMs}, {"keytimeout", kKeyTimeoutMs}};
  testing_support::FramedSimulator device(framing, testing_support::defaultDevice(), config);
  devsim::Simulator& sim = device.sim();
  testing_support::Initialized init;
  const char* name = testing_support::framingName(framing);
  Fixture fixture;

  struct Case {
    const char* name;
    int limitMs;
    std::function<void()> breakNext;
    std::function<CK_RV()> call;
  };
  const Case cases[] = {
      {"silent", kTimeoutMs, [&] { sim.injectFault(device.name(), devsim::Fault::NoAnswer); },
       [] {
         CK_TOKEN_INFO info;
         return C_GetTokenInfo(0, &info);
       }},
      {"dripping", kTimeoutMs, [&] { sim.injectFault(device.name(), devsim::Fault::DripReply, 1, kTimeoutMs / 3); },
       [&] { return readValue(fixture.session, fixture.object); }},
      {"key pair", kKeyTimeoutMs,
       [&] { sim.injectFaultInto(device.name(), kGenerateKeyPair, devsim::Fault::NoAnswer); },
       [&] { return generateKeyPair(fixture.session); }},
  };
  for (const Case& c : cases) {
    std::vector<double> overshoots;
    int failures = 0;
    for (int run = 0; run < runs; ++run) {
      if (!fixture.open(sim.userPin())) {
        std::fprintf(stderr, "%s %s: no session\n", name, c.name);
        return 1;
      }
      c.breakNext();
      CK_RV rv;
      const double took = millisecondsOf(c.call, rv);
      sim.waitUntilIdle(device.name());
      fixture.close();
      if (rv != CKR_FUNCTION_FAILED) {
        std::fprintf(stderr, "%s %s: the call answered 0x%lx\n", name, c.name, static_cast<unsigned long>(rv));
        ++failures;
        continue;
      }
      overshoots.push_back(took - c.limitMs);
    }
    report(name, c.name, overshoots, failures);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--runs=", 7) == 0) runs = std::max(1, std::atoi(argv[i] + 7));
  }
  std::printf("Overshoot past the time-out (%d ms; key pairs %d ms), %d calls per case\n", kTimeoutMs, kKeyTimeoutMs,
              runs);
  std::fflush(stdout);
  // Each framing's calls mostly wait out a time-out: the three run at once,
  // each writing into a file of its own, printed in order at the end.
  struct Child {
    pid_t pid;
    std::FILE* output;
  };
  std::vector<Child> children;
  for (Framing framing : testing_support::allFramings()) {
    std::FILE* output = std::tmpfile();
    if (output == nullptr) {
      std::perror("tmpfile");
      return 1;
    }
    const pid_t child = fork();
    if (child == 0) {
      dup2(fileno(output), STDOUT_FILENO);
      dup2(fileno(output), STDERR_FILENO);
      const int result = measure(framing, runs);
      std::fflush(stdout);
      std::fflush(stderr);
      _exit(result);
    }
    children.push_back({child, output});
  }
  int status = 0;
  for (const Child& child : children) {
    int childStatus = 0;
    waitpid(child.pid, &childStatus, 0);
    if (!WIFEXITED(childStatus) || WEXITSTATUS(childStatus) != 0) status = 1;
    std::rewind(child.output);
    std::array<char, 4096> chunk;
    for (size_t n; (n = std::fread(chunk.data(), 1, chunk.size(), child.output)) > 0;) std::fwrite(chunk.data(), 1, n, stdout);
    std::fclose(child.output);
  }
  return status;
}
